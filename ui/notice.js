// A short notice over the bottom of the terminal pane, for what the user must see but the
// terminal cannot show without breaking the line being edited: a link that would not open, a
// settings file that could not be used. Read out by screen readers; gone after a while or on a
// click.
const SHOW_MS = 8000;

let shown = null;

export function showNotice(text, { parent = document.querySelector(".term-panel") || document.body, ms = SHOW_MS } = {}) {
  shown?.remove();
  const notice = document.createElement("div");
  notice.className = "notice";
  notice.setAttribute("role", "alert");
  notice.textContent = text;
  notice.addEventListener("click", () => notice.remove());
  parent.append(notice);
  shown = notice;
  setTimeout(() => notice.remove(), ms);
  return notice;
}
