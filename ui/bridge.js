// The one way the page reaches the core: invoke(cmd, args) and Channel objects, over the
// window's message handler or the development host's WebSocket. Nothing else in the page knows
// which of the two carries it.

let nextChannel = 1;
const channels = new Map();

// A stream of render messages from the core; set onmessage to receive them.
export class Channel {
  constructor() {
    this.id = nextChannel++;
    this.onmessage = null;
    channels.set(this.id, this);
  }
  close() {
    channels.delete(this.id);
  }
}

function deliver(id, message) {
  const channel = channels.get(id);
  if (!channel) return;
  // The exit message is the last one a channel carries.
  if (message && message.type === "exit") channels.delete(id);
  try {
    channel.onmessage?.(message);
  } catch (err) {
    console.error(err);
  }
}

// Text with a lone surrogate (half of a character, as a cut or a bad paste can leave) is not
// text the core can read; it goes as the replacement character instead.
const wellFormed = (key, value) => (typeof value === "string" && value.toWellFormed ? value.toWellFormed() : value);
const toWire = (message) => JSON.stringify(message, wellFormed);

// Who wants to know that the core has gone (the text says why, e.g. another tab took over).
const disconnectListeners = [];
export function onDisconnect(listener) {
  disconnectListeners.push(listener);
}

// Channels travel as {"channel": N}; the transport makes the core's end of it.
function encode(cmd, args) {
  const wire = {};
  for (const [k, v] of Object.entries(args || {})) wire[k] = v instanceof Channel ? { channel: v.id } : v;
  return { cmd, args: wire };
}

const asError = (e) => (e instanceof Error ? e : new Error(String(e)));

function windowTransport(handler) {
  window.__balginChannel = (id, message) => deliver(id, message);
  return {
    ready: Promise.resolve(true),
    // The window hands the addresses open_url accepts to the desktop's browser.
    opensUrls: true,
    call(cmd, args) {
      return Promise.resolve()
        .then(() => handler.postMessage(toWire(encode(cmd, args))))
        .catch((e) => Promise.reject(asError(e)));
    },
  };
}

// The host serves the page under its secret path, and the socket beside it; an address with the
// token in its query (as older hosts gave) names the socket the same way.
function socketAddress() {
  const token = new URLSearchParams(location.search).get("token");
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  if (token) return `${scheme}//${location.host}/ws?token=${encodeURIComponent(token)}`;
  const dir = (location.pathname || "/").replace(/[^/]*$/, "");
  return `${scheme}//${location.host}${dir}ws`;
}

function socketTransport() {
  const url = socketAddress();
  const calls = new Map();
  const waiting = [];
  let nextId = 1;
  // Frames taken from the core: it drops a page that stops reading, and learns what this one has
  // read only from what the page tells it (a channel message's ack, or this count after answers).
  let received = 0;
  let open = false;
  let closed = false;
  let closeReason = "the connection to the core closed";
  let socket;

  const ready = new Promise((resolve) => {
    try {
      socket = new WebSocket(url);
    } catch {
      closed = true;
      resolve(false);
      return;
    }
    socket.onopen = () => {
      open = true;
      for (const text of waiting.splice(0)) socket.send(text);
      resolve(true);
    };
    socket.onmessage = (ev) => {
      received += 1;
      let msg;
      try {
        msg = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (msg.channel !== undefined) {
        deliver(msg.channel, msg.message);
        // Acknowledged once handled, so the core never has more than a few in flight.
        socket.send(JSON.stringify({ ack: msg.channel }));
        return;
      }
      socket.send(JSON.stringify({ received }));
      const pending = calls.get(msg.id);
      if (!pending) return;
      calls.delete(msg.id);
      if ("error" in msg) pending.reject(new Error(msg.error));
      else pending.resolve(msg.ok);
    };
    socket.onclose = (ev) => {
      closed = true;
      open = false;
      resolve(false);
      closeReason = ev?.reason || closeReason;
      for (const pending of calls.values()) pending.reject(new Error(closeReason));
      calls.clear();
      for (const listener of disconnectListeners) {
        try {
          listener(closeReason);
        } catch (err) {
          console.error(err);
        }
      }
    };
  });

  return {
    ready,
    call(cmd, args) {
      if (closed) return Promise.reject(new Error(closeReason));
      const id = nextId++;
      const text = toWire({ id, ...encode(cmd, args) });
      return new Promise((resolve, reject) => {
        calls.set(id, { resolve, reject });
        if (open) socket.send(text);
        else waiting.push(text);
      });
    },
  };
}

function pickTransport() {
  if (typeof window === "undefined") return null;
  const handler = window.webkit?.messageHandlers?.balgin;
  if (handler) return windowTransport(handler);
  const token = new URLSearchParams(location.search).get("token");
  if (token || location.protocol === "http:" || location.protocol === "https:") return socketTransport();
  return null;
}

const transport = pickTransport();

// Resolves to true inside the application (a transport is up), false outside it.
export const inApp = transport ? transport.ready : Promise.resolve(false);

// Opens a web address from the terminal's output: the core checks it (http and https only);
// the window then opens it in the desktop's browser, a browser tab as a new tab of its own,
// cut off from this page.
// A refusal is shown over the terminal too (the window does the same when no browser opens).
export async function openUrl(url) {
  let answer;
  try {
    answer = await invoke("open_url", { url });
  } catch (err) {
    window.dispatchEvent(new CustomEvent("balgin:notice", { detail: `balgin: cannot open ${url}: ${String(err?.message ?? err).replace(/^open_url: /, "")}` }));
    throw err;
  }
  if (!transport.opensUrls) window.open(answer.url, "_blank", "noopener,noreferrer");
  return answer.url;
}

// Calls one command; resolves with its answer, rejects with an Error carrying the rejection text.
export function invoke(cmd, args = {}) {
  if (!transport) return Promise.reject(new Error("not running inside balgin"));
  return transport.call(cmd, args);
}
