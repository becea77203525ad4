// A waiter's phone for the browser tests: a WebSocket client of the LAN
// server on 127.0.0.1, speaking as the waiters' app does. The apps are no
// web pages and send no Origin header; the server refuses a handshake that
// carries one (every browser page sends one), so the client is our own, over
// a plain TCP socket: the handshake, masked text frames out, text, ping and
// close frames in.
import crypto from "node:crypto";
import dgram from "node:dgram";
import net from "node:net";

const waiterApp = 6; // the product id of the waiters' app
const testBuild = "6.0.0.0"; // an app version the server takes without its catalogue

// A port no one listens on now, for the program's `Port=`. It is kept for
// the whole file, so it comes from below the system's ephemeral ports
// (32768 and up): those are what every socket bound to port 0 gets, and a
// test of CTest running beside could take it in the meantime.
export async function freePort() {
  for (let tries = 0; tries < 200; tries++) {
    const port = 20000 + crypto.randomInt(12000);
    const server = net.createServer();
    const free = await new Promise((done) => {
      server.once("error", () => done(false));
      server.listen({ port, host: "::", ipv6Only: false }, () => done(true));
    });
    if (free) {
      await new Promise((done) => server.close(done));
      return port;
    }
  }
  throw new Error("no free port below the ephemeral range");
}

// Holds `port` on every interface, as another program would; `release()`
// frees it.
export async function takePort(port) {
  const server = net.createServer((s) => s.destroy());
  await new Promise((done, fail) => {
    server.once("error", fail);
    server.listen({ port, host: "::", ipv6Only: false }, done);
  }).catch(
    () =>
      new Promise((done, fail) => {
        server.once("error", fail);
        server.listen({ port, host: "0.0.0.0" }, done);
      }),
  );
  return { release: () => new Promise((done) => server.close(done)) };
}

function frame(opcode, payload) {
  const data = Buffer.from(payload);
  const mask = crypto.randomBytes(4);
  let head;
  if (data.length < 126) {
    head = Buffer.from([0x80 | opcode, 0x80 | data.length]);
  } else if (data.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 0x80 | 126;
    head.writeUInt16BE(data.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(data.length), 2);
  }
  const body = Buffer.alloc(data.length);
  for (let i = 0; i < data.length; i++) body[i] = data[i] ^ mask[i % 4];
  return Buffer.concat([head, mask, body]);
}

// Opens a connection to the LAN server on `port`. Resolves with the client:
// `send(obj)`, `next(test, ms)` (the first message, JSON, that `test`
// accepts, among those not taken yet), `closed` (a promise of the close),
// `close()`.
export function openWaiter(port, ms = 10000) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: "127.0.0.1" });
    const key = crypto.randomBytes(16).toString("base64");
    const messages = [];
    const waiting = [];
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    let endClosed;
    const closed = new Promise((r) => (endClosed = r));
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error("no WebSocket handshake within " + ms + " ms"));
    }, ms);

    const offer = () => {
      for (let w = 0; w < waiting.length; w++) {
        const at = messages.findIndex(waiting[w].test);
        if (at < 0) continue;
        const [m] = messages.splice(at, 1);
        const [found] = waiting.splice(w--, 1);
        clearTimeout(found.timer);
        found.resolve(m);
      }
    };

    const readFrames = () => {
      while (buffer.length >= 2) {
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          at = 4;
        } else if (length === 127) {
          if (buffer.length < 10) return;
          length = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        if (buffer.length < at + length) return;
        const payload = buffer.subarray(at, at + length);
        buffer = buffer.subarray(at + length);
        if (opcode === 0x1) {
          try {
            messages.push(JSON.parse(payload.toString("utf8")));
          } catch {
            messages.push({ text: payload.toString("utf8") });
          }
          offer();
        } else if (opcode === 0x9) {
          socket.write(frame(0xa, payload));
        } else if (opcode === 0x8) {
          endClosed(payload.length >= 2 ? payload.readUInt16BE(0) : 0);
          socket.end();
        }
      }
    };

    socket.on("connect", () => {
      socket.write(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" +
          port +
          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
          key +
          "\r\nSec-WebSocket-Version: 13\r\n\r\n",
      );
    });
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString("latin1");
        buffer = buffer.subarray(end + 4);
        if (!/^HTTP\/1\.1 101/.test(head)) {
          clearTimeout(timer);
          socket.destroy();
          reject(new Error("the LAN server refused the handshake: " + head.split("\r\n")[0]));
          return;
        }
        upgraded = true;
        clearTimeout(timer);
        resolve(client);
      }
      readFrames();
    });
    socket.on("error", (e) => {
      clearTimeout(timer);
      if (!upgraded) reject(e);
      endClosed(-1);
    });
    socket.on("close", () => endClosed(-1));

    const client = {
      messages,
      closed,
      send: (obj) => socket.write(frame(0x1, JSON.stringify(obj))),
      next: (test = () => true, wait = 10000) =>
        new Promise((res, rej) => {
          const w = { test, resolve: res };
          w.timer = setTimeout(() => {
            waiting.splice(waiting.indexOf(w), 1);
            rej(new Error("no such message from the LAN server within " + wait + " ms"));
          }, wait);
          waiting.push(w);
          offer();
        }),
      close: () => {
        if (!socket.destroyed) socket.end(frame(0x8, Buffer.from([0x03, 0xe8])));
      },
    };
  });
}

// A waiter's phone logged in as staff user `userId`: connected and its
// connect answered. Resolves with the client and the connect's reply.
export async function connectWaiter(port, userId, device = "Pixel 7") {
  const app = await openWaiter(port);
  app.send({ ca: 1, pid: waiterApp, ui: userId, imei: "imei-" + userId, di: device, v: testBuild });
  const reply = await app.next((m) => m.pa !== undefined && m.pa !== "101" && m.pa !== "100" && m.pa !== "57");
  if (reply.pa !== "1") throw new Error("the connect was refused: " + JSON.stringify(reply));
  return { app, reply };
}

// Whether this machine has a route off itself: the program starts the LAN
// server only then (it hands the phones this machine's outbound address).
export function hasNetworkRoute() {
  return new Promise((resolve) => {
    const s = dgram.createSocket("udp4");
    s.once("error", () => {
      s.close();
      resolve(false);
    });
    s.connect(80, "8.8.8.8", () => {
      s.close();
      resolve(true);
    });
  });
}
