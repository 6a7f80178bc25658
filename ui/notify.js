// A desktop notification when a command that ran for a while ends and the user is looking
// elsewhere: in the window the desktop's own (the window's notify command), in a browser tab the
// browser's, when the page has been allowed to show them.

export const LONG_MS = 10000;

const clock = (ms) => {
  const s = Math.round(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
};

// {title, body} for a finished command, or null when none is due. status: its exit status, or
// null when not known (a program on the terminal).
export function finishedNotice({ line, status, ms, focused }) {
  if (focused || !(ms > LONG_MS)) return null;
  const shown = line.length > 80 ? `${line.slice(0, 79)}…` : line;
  const title = status === null || status === undefined ? "Command ended" : status === 0 ? "Command finished" : `Command failed (status ${status})`;
  return { title, body: `${shown} — after ${clock(ms)}` };
}

export class Notifier {
  // invoke: the bridge call; focused(): whether the page has the user's attention.
  constructor({ invoke, focused = () => document.hasFocus() }) {
    this.invoke = invoke;
    this.focused = focused;
  }

  done({ line, status, ms }) {
    const notice = finishedNotice({ line, status, ms, focused: this.focused() });
    if (!notice) return;
    this.invoke("notify", notice).catch(() => {
      // Not in the window: the browser's, if it was allowed.
      if (typeof Notification !== "undefined" && Notification.permission === "granted") new Notification(notice.title, { body: notice.body });
    });
  }
}
