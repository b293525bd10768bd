// The back-end as the program meets it: the demo back-end over TLS on a free port, behind a
// relay on the fixed port that the test build calls (18443). The relay forwards every
// request and its reply unchanged, also over TLS with the same certificate, and keeps a
// record of what reached the back-end, so that tests can check what the program asked for.
import https from "node:https";
import { readFileSync } from "node:fs";
import { start, stop } from "./processes.js";
import { paths } from "./paths.js";

export const RELAY_PORT = 18443;

export class Backend {
  static async start(logFile) {
    const backend = new Backend();
    backend.received = [];
    backend.answers = new Map();
    backend.holds = new Map();
    backend.cert = readFileSync(paths.cert);
    backend.key = readFileSync(paths.key);
    backend.demo = start(
      paths.demoBackend,
      ["--port", "0", "--cert", paths.cert, "--key", paths.key],
      {
        pipeOutput: true,
        logFile,
      },
    );
    backend.connections = new Set();
    try {
      backend.demoPort = await demoPort(backend.demo);
      await backend.listen();
    } catch (failure) {
      // A relay that cannot listen (the port taken) must not leave the back-end running,
      // which would keep the test file alive until its time-out.
      await backend.stop();
      throw failure;
    }
    return backend;
  }

  listen() {
    this.server = https.createServer({ cert: this.cert, key: this.key }, (req, res) =>
      this.relay(req, res),
    );
    this.server.on("connection", (socket) => {
      this.connections.add(socket);
      socket.on("close", () => this.connections.delete(socket));
    });
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(RELAY_PORT, "127.0.0.1", resolve);
    });
  }

  // body: the request's body when it was read already (see hold).
  relay(req, res, body = null) {
    const url = new URL(req.url, "https://localhost");
    const held = this.holds.get(url.pathname);
    if (held) {
      // Reads the request whole, so that nothing of it waits in the socket meanwhile, and
      // keeps it until the test lets it go.
      const chunks = [];
      req.on("data", (chunk) => chunks.push(chunk));
      req.on("end", () => held.push(() => this.relay(req, res, Buffer.concat(chunks))));
      return;
    }
    this.received.push({
      method: req.method,
      path: url.pathname,
      query: url.search.slice(1),
      authorization: req.headers.authorization ?? null,
    });
    const answer = this.answers.get(url.pathname);
    if (answer) {
      if (!body) req.resume();
      res.writeHead(answer.status, { "content-type": answer.type });
      res.end(answer.body);
      return;
    }
    const upstream = https.request(
      {
        host: "127.0.0.1",
        servername: "localhost",
        port: this.demoPort,
        method: req.method,
        path: req.url,
        headers: { ...req.headers, host: `localhost:${this.demoPort}` },
        ca: this.cert,
        agent: false,
      },
      (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      },
    );
    upstream.on("error", (error) => {
      res.writeHead(502, { "content-type": "text/plain" });
      res.end(`relay: ${error.message}`);
    });
    if (body) upstream.end(body);
    else req.pipe(upstream);
  }

  // The requests received since the last call of clear(), as "METHOD path?query".
  lines() {
    return this.received.map((r) => `${r.method} ${r.path}${r.query ? `?${r.query}` : ""}`);
  }

  clear() {
    this.received = [];
  }

  // Answers every request for path with this reply instead of passing it on (it is still
  // recorded), until passThrough().
  answer(path, { status, body, type = "text/html" }) {
    this.answers.set(path, { status, body, type });
  }

  passThrough() {
    this.answers.clear();
  }

  // Keeps every request for path waiting, unanswered, until the returned release() passes
  // them on: a reply as late as the test wants it.
  hold(path) {
    const waiting = [];
    this.holds.set(path, waiting);
    return () => {
      if (this.holds.get(path) === waiting) this.holds.delete(path);
      for (const go of waiting.splice(0)) go();
    };
  }

  // Takes the back-end off the network (the port refuses connections), and back again.
  async goOffline() {
    await new Promise((resolve) => {
      this.server.close(resolve);
      for (const socket of this.connections) socket.destroy();
    });
  }

  async goOnline() {
    await this.listen();
  }

  async stop() {
    if (this.server?.listening) await this.goOffline();
    await stop(this.demo);
  }
}

// The demo back-end picks a free port itself when given 0 and names it on its first line.
async function demoPort(child) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("the demo back-end did not start")), 30000);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const found = /https:\/\/localhost:(\d+)/.exec(text);
      if (found) {
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    child.once("exit", () => reject(new Error(`the demo back-end ended: ${text}`)));
  });
}
