// The cursor's blink. Typing restarts it: the cursor shows at once and stays for a whole period,
// so it never vanishes in the moment after a key.
export const BLINK_MS = 530;

export class Blink {
  // changed(): the phase flipped. timers: setInterval / clearInterval (a fake clock in tests).
  constructor(changed, { period = BLINK_MS, timers = globalThis } = {}) {
    this.changed = changed;
    this.period = period;
    this.timers = timers;
    this.on = true;
    this.timer = null;
  }

  start() {
    this.stop();
    this.timer = this.timers.setInterval(() => {
      this.on = !this.on;
      this.changed();
    }, this.period);
  }

  // Shows the cursor and counts the period afresh from now.
  restart() {
    this.on = true;
    if (this.timer !== null) this.start();
  }

  stop() {
    if (this.timer !== null) this.timers.clearInterval(this.timer);
    this.timer = null;
  }
}
