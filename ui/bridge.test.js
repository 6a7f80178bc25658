import { test } from "node:test";
import assert from "node:assert/strict";

// The development host's side of the socket, as the page sees it.
class FakeSocket {
  static last = null;
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.last = this;
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  open() {
    this.onopen();
  }
  receive(msg) {
    this.onmessage({ data: JSON.stringify(msg) });
  }
  close(reason) {
    this.onclose(reason === undefined ? undefined : { code: 4000, reason });
  }
}

globalThis.window = {};
globalThis.location = { search: "?token=t%2B1", protocol: "http:", host: "127.0.0.1:5183" };
globalThis.WebSocket = FakeSocket;
const { invoke, Channel, inApp, onDisconnect } = await import("./bridge.js");
const socket = FakeSocket.last;

test("calls wait for the socket, then travel as one frame each", async () => {
  assert.equal(socket.url, "ws://127.0.0.1:5183/ws?token=t%2B1");
  const prompt = invoke("shell_prompt");
  assert.deepEqual(socket.sent, []);
  socket.open();
  assert.equal(await inApp, true);
  assert.deepEqual(socket.sent, [{ id: 1, cmd: "shell_prompt", args: {} }]);
  socket.receive({ id: 1, ok: "~ % " });
  assert.equal(await prompt, "~ % ");

  const failing = invoke("set_policy", { policy: {} });
  socket.receive({ id: 2, error: "permission denied" });
  await assert.rejects(failing, { message: "permission denied" });
});

test("answers settle their own calls whatever the order", async () => {
  const a = invoke("term_render");
  const b = invoke("core_version");
  const [ida, idb] = socket.sent.slice(-2).map((m) => m.id);
  socket.receive({ id: idb, ok: "0.1.0" });
  socket.receive({ id: 999, ok: "stray" });
  socket.receive({ id: ida, ok: null });
  assert.deepEqual(await Promise.all([a, b]), [null, "0.1.0"]);
});

test("a channel goes by number, and each message it takes is acknowledged", async () => {
  const channel = new Channel();
  const got = [];
  const acks = () => socket.sent.filter((m) => m.ack === channel.id).length;
  channel.onmessage = (m) => {
    // A message is acknowledged only once it has been handled.
    assert.equal(acks(), got.length);
    got.push(m.type);
  };
  const spawned = invoke("shell_spawn", { rows: 24, cols: 80, onOutput: channel });
  const call = socket.sent.at(-1);
  assert.deepEqual(call.args, { rows: 24, cols: 80, onOutput: { channel: channel.id } });
  socket.receive({ channel: channel.id, message: { type: "update", rows_data: [] } });
  socket.receive({ id: call.id, ok: null });
  socket.receive({ channel: channel.id, message: { type: "exit" } });
  // After its end the channel is gone: a late message is not handed on, but still acknowledged.
  socket.receive({ channel: channel.id, message: { type: "update" } });
  assert.equal(await spawned, null);
  assert.deepEqual(got, ["update", "exit"]);
  assert.deepEqual(
    socket.sent.filter((m) => "ack" in m),
    [{ ack: channel.id }, { ack: channel.id }, { ack: channel.id }],
  );
  assert.notEqual(new Channel().id, channel.id);
});

test("half a character goes as the replacement character, never as a lone surrogate", async () => {
  const calls = [invoke("term_feed", { data: "a\ud800b\udc00" })];
  assert.deepEqual(socket.sent.at(-1).args, { data: "a\ufffdb\ufffd" });
  const ids = [socket.sent.at(-1).id];
  calls.push(invoke("term_feed", { data: "é😀" }));
  assert.deepEqual(socket.sent.at(-1).args, { data: "é😀" });
  ids.push(socket.sent.at(-1).id);
  for (const id of ids) socket.receive({ id, ok: null });
  await Promise.all(calls);
});

// The host drops a page that stops reading, and knows what this one read only from the page: a
// channel message's ack, and after each answer the count of frames taken so far.
test("after each answer the page tells the host how many frames it has taken", async () => {
  const before = socket.sent.filter((m) => "received" in m).at(-1)?.received ?? 0;
  const call = invoke("core_version");
  const id = socket.sent.at(-1).id;
  socket.receive({ channel: 9999, message: { type: "update" } });
  socket.receive({ id, ok: "0.1.0" });
  assert.equal(await call, "0.1.0");
  assert.deepEqual(socket.sent.slice(-2), [{ ack: 9999 }, { received: before + 2 }]);
});

test("a closed connection fails calls in flight and later ones with the host's reason", async () => {
  const told = [];
  onDisconnect((reason) => told.push(reason));
  const pending = invoke("shell_run", { line: "sleep 9", origin: "user" });
  socket.close("Balgin is open in another tab");
  await assert.rejects(pending, /open in another tab/);
  await assert.rejects(invoke("term_render"), /open in another tab/);
  assert.deepEqual(told, ["Balgin is open in another tab"]);
});
