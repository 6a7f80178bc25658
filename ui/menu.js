// The terminal's small context menu: a list of actions at the pointer, worked with the mouse or
// the keyboard (arrows, Home, End, Enter, Escape). It closes on a choice, Escape, a click
// elsewhere, or the window losing focus, and gives the focus back to `returnTo`.

// items: [{label, run, disabled}]. Returns a function that closes the menu.
export function openMenu(x, y, items, returnTo) {
  const menu = document.createElement("div");
  menu.className = "term-menu";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", "Terminal");
  const buttons = items.map((item) => {
    const b = document.createElement("div");
    b.className = "term-menu-item";
    b.setAttribute("role", "menuitem");
    b.tabIndex = -1;
    b.textContent = item.label;
    if (item.disabled) b.setAttribute("aria-disabled", "true");
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      choose(item);
    });
    b.addEventListener("mousemove", () => b.focus());
    return b;
  });
  menu.append(...buttons);
  document.body.append(menu);
  // Inside the window, however near its edge the click was.
  const { width, height } = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - width))}px`;
  menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - height))}px`;

  let open = true;
  const close = (refocus = true) => {
    if (!open) return;
    open = false;
    menu.remove();
    window.removeEventListener("mousedown", outside, true);
    window.removeEventListener("blur", onBlur);
    if (refocus) returnTo?.focus({ preventScroll: true });
  };
  function choose(item) {
    if (item.disabled) return;
    close();
    item.run();
  }
  const outside = (ev) => {
    if (!menu.contains(ev.target)) close(false);
  };
  const onBlur = () => close(false);
  window.addEventListener("mousedown", outside, true);
  window.addEventListener("blur", onBlur);
  menu.addEventListener("contextmenu", (ev) => ev.preventDefault());
  menu.addEventListener("keydown", (ev) => {
    const i = buttons.indexOf(document.activeElement);
    const step = (from, by) => {
      for (let k = 1; k <= buttons.length; k++) {
        const j = (from + by * k + buttons.length * k) % buttons.length;
        if (!items[j].disabled) return j;
      }
      return from;
    };
    let to = null;
    if (ev.key === "ArrowDown") to = step(i, 1);
    else if (ev.key === "ArrowUp") to = step(i < 0 ? 0 : i, -1);
    else if (ev.key === "Home") to = step(-1, 1);
    else if (ev.key === "End") to = step(0, -1);
    else if (ev.key === "Escape" || ev.key === "Tab") close();
    else if ((ev.key === "Enter" || ev.key === " ") && i >= 0) choose(items[i]);
    else return;
    ev.preventDefault();
    ev.stopPropagation();
    if (to !== null) buttons[to].focus();
  });
  const first = items.findIndex((item) => !item.disabled);
  (buttons[first] ?? menu).focus();
  return close;
}
