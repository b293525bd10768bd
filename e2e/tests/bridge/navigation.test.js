// The window keeps showing the program's own page: navigations elsewhere are refused, and
// answers that bring no new page leave the page's bridge working.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, test } from "node:test";
import { until } from "../../lib/processes.js";
import { startRun, stopRun } from "../../lib/suite.js";

const homePage = "halvoren://localhost/index.html";

// A reply that has no page in it, one that the view would download, and a page.
const replies = {
  "/empty": "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n",
  "/report.bin":
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: " +
    'attachment; filename="report.bin"\r\nContent-Length: 4\r\nConnection: close\r\n\r\n\x01\x02\x03\x04',
  "/page":
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 22\r\n" +
    "Connection: close\r\n\r\n<title>elsewhere</title>",
};

// A plain-HTTP server on 127.0.0.1 that the view can be sent to: it answers each path with
// its fixed reply (404 otherwise) and records the request line of everything it receives.
// Connections on which nothing was sent (WebKit may connect ahead of a navigation it has not
// yet decided) are no requests.
async function plainServer() {
  const requests = [];
  const server = net.createServer((socket) => {
    let head = "";
    socket.on("error", () => {});
    socket.on("data", (chunk) => {
      if (head.includes("\r\n\r\n")) return;
      head += chunk.toString("latin1");
      if (!head.includes("\r\n\r\n")) return;
      const line = head.slice(0, head.indexOf("\r\n"));
      requests.push(line);
      const path = line.split(" ")[1];
      socket.end(
        Buffer.from(
          replies[path] ??
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
          "latin1",
        ),
      );
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => server.close(),
  };
}

let run;
let server;
before(async () => {
  server = await plainServer();
  run = await startRun("navigation", { backend: false });
  await run.session.waitForBridge();
});
after(async () => {
  await stopRun(run);
  server?.close();
});

// Runs what starts a navigation in a page marked as this document and expects the same
// document still on show with its bridge answering. A command the page sends once the
// navigation has begun reaches the program after the view's question about that navigation,
// so its answer means the program has decided on it.
async function expectPageStays(what, script) {
  const { session } = run;
  await session.driver.executeScript(`window.__stays = arguments[0]; ${script};`, what);
  const answered = await session.driver.executeAsyncScript(
    `const done = arguments[0];
     setTimeout(() => window.__HALVOREN__.invoke("get_vpn_status").then(() => done(true), () => done(false)), 0);`,
  );
  assert.equal(answered, true, what);
  const state = await session.driver.executeScript(
    "return { url: location.href, stays: window.__stays || null, bridge: typeof (window.__HALVOREN__ || {}).invoke };",
  );
  assert.deepEqual(state, { url: homePage, stays: what, bridge: "function" }, what);
  assert.deepEqual(
    await session.invoke("get_vpn_status"),
    { ok: true, value: { connected: false, server: null } },
    what,
  );
}

test("answers without a page, and downloads, leave the page working", async () => {
  server.requests.length = 0;
  await expectPageStays("a 204", `location.href = ${JSON.stringify(`${server.base}/empty`)}`);
  await expectPageStays(
    "a download",
    `location.assign(${JSON.stringify(`${server.base}/report.bin`)})`,
  );
  // A download of the page's own file: WebKit saves it and the page goes on.
  await expectPageStays(
    "a download of the page's own file",
    `const a = document.createElement("a");
     a.href = "/assets/32x32-CiJ1tG65.png"; a.download = "icon.png";
     document.body.appendChild(a); a.click(); a.remove()`,
  );
  assert.deepEqual(server.requests, [], "the view asked another origin for something");
});

test("every way to another origin is refused before anything is sent", async () => {
  server.requests.length = 0;
  const page = JSON.stringify(`${server.base}/page`);
  const cases = [
    ["location.href", `location.href = ${page}`],
    ["location.replace", `location.replace(${page})`],
    ["window.open into the same window", `window.open(${page}, "_self")`],
    [
      "a plain link",
      `const a = document.createElement("a"); a.href = ${page}; document.body.appendChild(a); a.click(); a.remove()`,
    ],
    [
      "a form post",
      `const f = document.createElement("form"); f.method = "post"; f.action = ${page};
       const i = document.createElement("input"); i.name = "secret"; i.value = "x";
       f.appendChild(i); document.body.appendChild(f); f.submit(); f.remove()`,
    ],
    ["a data: page", `location.href = "data:text/html,<title>elsewhere</title>"`],
    ["a blank page", `location.href = "about:blank"`],
    [
      "a page the page made",
      `location.href = URL.createObjectURL(new Blob(["<p>x</p>"], { type: "text/html" }))`,
    ],
    ["another host of the scheme", `location.href = "halvoren://localhost.evil/index.html"`],
  ];
  for (const [what, script] of cases) await expectPageStays(what, script);
  assert.deepEqual(server.requests, [], "a request left the program");

  // The view still goes where the program sends it: its own page, loaded anew.
  await run.session.driver.executeScript("location.reload();");
  await run.session.waitForBridge();
  assert.equal((await run.session.invoke("get_vpn_status")).ok, true);
});

test("a main frame sent to about:srcdoc is brought back to its page and bridge", async () => {
  const { session } = run;
  await session.driver.executeScript(`window.__before = true; location.href = "about:srcdoc";`);
  // The empty document may come and go between two looks: what counts is that a new
  // document of the program's own page, with its bridge, is on show again.
  await until(
    () =>
      session.driver.executeScript(
        `return !window.__before && location.href === "halvoren://localhost/index.html" &&
           document.readyState === "complete" &&
           typeof (window.__HALVOREN__ || {}).invoke === "function";`,
      ),
    30000,
    "the page did not come back",
  );
  assert.deepEqual(await session.invoke("get_vpn_status"), {
    ok: true,
    value: { connected: false, server: null },
  });
});
