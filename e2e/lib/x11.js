// Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW client
// message. Xvfb runs no window manager and xdotool can only destroy a window outright, so
// this speaks the few requests it needs of the X protocol itself, over the display's socket.
import net from "node:net";

function pad4(n) {
  return (4 - (n % 4)) % 4;
}

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    socket.on("data", (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.wake();
    });
    socket.on("error", (error) => this.fail(error));
    socket.on("close", () => this.fail(new Error("the X server closed the connection")));
  }

  wake() {
    if (this.waiting && this.buffer.length >= this.waiting.bytes) {
      const { bytes, resolve } = this.waiting;
      this.waiting = null;
      const taken = this.buffer.subarray(0, bytes);
      this.buffer = this.buffer.subarray(bytes);
      resolve(taken);
    }
  }

  fail(error) {
    if (this.waiting) {
      const { reject } = this.waiting;
      this.waiting = null;
      reject(error);
    }
  }

  read(bytes) {
    return new Promise((resolve, reject) => {
      this.waiting = { bytes, resolve, reject };
      this.wake();
    });
  }

  // The next reply; an X error fails with its code.
  async reply() {
    const packet = await this.read(32);
    if (packet[0] === 0) throw new Error(`X error ${packet[1]}`);
    if (packet[0] !== 1) return this.reply(); // an event: not asked for, skipped
    const extra = packet.readUInt32LE(4) * 4;
    if (extra > 0) await this.read(extra);
    return packet;
  }

  async internAtom(name) {
    const bytes = Buffer.from(name, "latin1");
    const request = Buffer.alloc(8 + bytes.length + pad4(bytes.length));
    request.writeUInt8(16, 0); // InternAtom
    request.writeUInt8(0, 1); // only if exists: no
    request.writeUInt16LE(request.length / 4, 2);
    request.writeUInt16LE(bytes.length, 4);
    bytes.copy(request, 8);
    this.socket.write(request);
    return (await this.reply()).readUInt32LE(8);
  }
}

export async function requestClose(display, window) {
  const number = /^:(\d+)/.exec(display)?.[1];
  if (number === undefined) throw new Error(`not a local display: ${display}`);
  const socket = net.createConnection(`/tmp/.X11-unix/X${number}`);
  await new Promise((resolve, reject) => {
    socket.once("connect", resolve);
    socket.once("error", reject);
  });
  const x = new Connection(socket);
  try {
    // Connection set-up, little-endian, protocol 11.0, no authorization.
    const setup = Buffer.alloc(12);
    setup.write("l", 0, "latin1");
    setup.writeUInt16LE(11, 2);
    setup.writeUInt16LE(0, 4);
    socket.write(setup);
    const head = await x.read(8);
    await x.read(head.readUInt16LE(6) * 4);
    if (head[0] !== 1) throw new Error("the X server refused the connection");

    const protocols = await x.internAtom("WM_PROTOCOLS");
    const deleteWindow = await x.internAtom("WM_DELETE_WINDOW");

    // SendEvent with an empty mask goes to the client that created the window.
    const request = Buffer.alloc(44);
    request.writeUInt8(25, 0); // SendEvent
    request.writeUInt8(0, 1); // propagate: no
    request.writeUInt16LE(11, 2);
    request.writeUInt32LE(window, 4);
    request.writeUInt32LE(0, 8); // event mask
    const event = request.subarray(12);
    event.writeUInt8(33, 0); // ClientMessage
    event.writeUInt8(32, 1); // format
    event.writeUInt32LE(window, 4);
    event.writeUInt32LE(protocols, 8);
    event.writeUInt32LE(deleteWindow, 12);
    event.writeUInt32LE(0, 16); // CurrentTime
    socket.write(request);

    // GetInputFocus as a round trip: once it is answered, the message has been sent.
    const sync = Buffer.alloc(4);
    sync.writeUInt8(43, 0);
    sync.writeUInt16LE(1, 2);
    socket.write(sync);
    await x.reply();
  } finally {
    socket.destroy();
  }
}
