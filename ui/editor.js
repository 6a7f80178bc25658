// The input side of the terminal: keys and pastes to bytes, the line editor with its history,
// the command flow through the core (lines, assistant requests, approvals, interactive programs)
// and the one write queue that puts every visible character on screen in order.
import { TerminalView } from "./view.js";
import { classifyKey } from "./keys.js";
import { routePaste } from "./paste.js";
import * as ed from "./editor_state.js";
import * as run from "./run_state.js";
import * as t from "./text.js";

// How often the status bar's running time is brought up to date, and when it first shows.
const CLOCK_MS = 1000;

// Text without controls or escapes: what the screen shows of it needs no emulator.
const PLAIN = /^[^\x00-\x1f\x7f-\x9f]+$/;

const linux = typeof navigator !== "undefined" && !/Mac|iPhone|iPad/.test(navigator.platform || "");

export class Terminal {
  // showRunning(text): the status bar's note on a running line ("" hides it).
  constructor(host, { mode, invoke, Channel, showRunning = () => {} }) {
    this.host = host;
    this.invoke = invoke;
    this.Channel = Channel;
    this.showRunning = showRunning;
    this.clock = 0;
    this.state = ed.initialState(mode);
    this.queue = Promise.resolve();
    this.writing = 0;
    // The output feed that has not started yet, which later output joins.
    this.output = null;
    this.removed = false;
    this.view = new TerminalView(host, {
      invoke,
      isInteractive: () => this.state.interactive,
      onResize: (size, step) => {
        // In the write queue: what was laid out for the old width lands before the resize, the
        // line drawn again for the new width right after it.
        this.enqueue(step);
        this.apply(ed.resize(this.state, size.cols));
      },
    });
    this.onKey = (ev) => this.key(ev);
    this.onPaste = (ev) => {
      const text = ev.clipboardData?.getData("text/plain") ?? "";
      if (!text) return;
      ev.preventDefault();
      this.paste(text);
    };
    host.addEventListener("keydown", this.onKey);
    host.addEventListener("paste", this.onPaste);
    this.acceptTextInput();
  }

  // Text that comes without a key press of its own: an input method's composition, a dead key,
  // dictation. The browser hands such text only to an editable element with a caret in it, so
  // the host is editable and holds one invisible character for the caret to stand in (beside a
  // canvas alone a caret has no place). Whatever the browser puts there is taken out again; the
  // line lives in the editor state.
  acceptTextInput() {
    const host = this.host;
    host.contentEditable = "plaintext-only";
    if (host.contentEditable !== "plaintext-only") host.contentEditable = "true";
    host.spellcheck = false;
    host.setAttribute("autocapitalize", "off");
    host.setAttribute("autocorrect", "off");
    host.style.caretColor = "transparent";
    const sink = document.createElement("span");
    sink.setAttribute("aria-hidden", "true");
    sink.style.cssText = "position:absolute;left:0;top:0;width:1px;height:1px;overflow:hidden;opacity:0;white-space:pre";
    sink.textContent = "\u200b";
    host.append(sink);
    const tidy = () => {
      for (const node of [...host.childNodes]) if (![this.view.canvas, this.view.marksLayer, this.view.scrollbar, sink].includes(node)) node.remove();
      if (sink.textContent === "\u200b") return;
      sink.textContent = "\u200b";
      if (document.activeElement === host) getSelection()?.collapse(sink.firstChild, 1);
    };
    this.onBeforeInput = (ev) => {
      // Text being composed is shown by the input method itself; it arrives whole at the end.
      if (ev.inputType === "insertCompositionText") return;
      ev.preventDefault();
      if ((ev.inputType === "insertText" || ev.inputType === "insertReplacementText") && ev.data && !ev.isComposing) this.text(ev.data);
    };
    this.onCompositionEnd = (ev) => {
      if (ev.data) this.text(ev.data);
      setTimeout(tidy, 0);
    };
    host.addEventListener("beforeinput", this.onBeforeInput);
    host.addEventListener("compositionend", this.onCompositionEnd);
    host.addEventListener("input", tidy);
    this.onTidy = tidy;
  }

  text(data) {
    if (this.view.hasSelection) this.view.clearSelection();
    this.input(data);
  }

  // Takes the editor's next state and carries out its effects.
  apply(r) {
    this.state = r.state;
    return this.perform(r.effects);
  }

  async start() {
    const size = this.view.start();
    if (!size) return;
    // What the first prompt needs is asked for at once (the terminal commands and the others run
    // on separate workers); the history can arrive after the prompt shows.
    const opening = this.invoke("term_open", size);
    const prompt = this.invoke("shell_prompt").catch(() => null);
    try {
      this.view.apply(await opening);
    } catch (err) {
      console.error(err);
    }
    this.apply(run.opened(this.state, this.view.size.cols));
    this.view.followResizes();
    if (this.removed) return;
    const text = await prompt;
    // Without an answer the default prompt stays.
    if (typeof text === "string") this.apply(run.prompted(this.state, text));
    const restarted = typeof location === "undefined" ? null : new URLSearchParams(location.search).get("restarted");
    await this.apply(run.welcome(this.state, restarted));
    this.view.markPrompt();
    this.apply(run.started(this.state));
    this.focus();
    await this.loadHistory();
  }

  // The lines of earlier runs; without them (an older core, an unreadable file) it starts empty.
  async loadHistory() {
    const modes = Object.keys(this.state.histories);
    const answers = await Promise.allSettled(modes.map((mode) => this.invoke("history_list", { mode })));
    // A list that cannot be read leaves that mode's history to this run alone.
    modes.forEach((mode, i) => {
      if (answers[i].status === "fulfilled") this.apply(run.historyLoaded(this.state, mode, answers[i].value));
    });
  }

  destroy() {
    this.removed = true;
    this.stopClock();
    this.host.removeEventListener("keydown", this.onKey);
    this.host.removeEventListener("paste", this.onPaste);
    this.host.removeEventListener("beforeinput", this.onBeforeInput);
    this.host.removeEventListener("compositionend", this.onCompositionEnd);
    this.host.removeEventListener("input", this.onTidy);
    this.view.destroy();
  }

  focus() {
    this.view.focus();
  }

  setMode(mode) {
    this.apply(ed.changeMode(this.state, mode));
  }

  // Appends one term_feed to the queue; resolves when it and everything before it is done.
  // The editor's own echo of plain text is painted at once when nothing is ahead of it in the
  // queue: the screen is then exactly what the core will answer, and a key shows a round trip
  // sooner.
  write(text, echo = false) {
    if (echo && this.writing === 0 && PLAIN.test(text)) this.view.predict(text);
    // Whatever comes after this write goes after it, so output may no longer join a feed ahead.
    this.output = null;
    return this.enqueue(() => this.feed(text));
  }

  feed(text) {
    return this.invoke("term_feed", { data: text }).then(
      (snapshot) => this.view.live(snapshot),
      () => {},
    );
  }

  // A line's output joins the feed still waiting in the queue, if there is one: output arrives
  // faster than feeds come back, and one feed per message would leave a queue that grows while
  // the line runs and keeps the prompt (and an interrupt's effect) waiting until it drains.
  writeOutput(text) {
    const waiting = this.output;
    if (waiting) {
      waiting.text += text;
      return waiting.done;
    }
    const next = { text };
    this.output = next;
    next.done = this.enqueue(() => {
      if (this.output === next) this.output = null;
      return this.feed(next.text);
    });
    return next.done;
  }

  enqueue(step) {
    this.writing += 1;
    this.queue = this.queue.then(step).finally(() => {
      this.writing -= 1;
    });
    return this.queue;
  }

  perform(effects) {
    let last = this.queue;
    for (const e of effects) {
      if ("write" in e) last = this.write(e.write, true);
      else if ("send" in e) this.invoke("shell_write", { data: e.send }).catch(() => {});
      else if ("run" in e) last.then(() => this.runLine(e.run, e.origin));
      else if ("assist" in e) last.then(() => this.assist(e.assist));
      else if ("approve" in e) last.then(() => this.approve(e.approve, e.command));
      else if ("restart" in e) last.then(() => this.restart());
      else if ("reject" in e) this.invoke("shell_reject", { approvalId: e.reject }).catch(() => {});
      else if ("interrupt" in e) this.invoke("shell_interrupt").catch(() => {});
      else if ("remember" in e) this.invoke("history_add", { line: e.remember, mode: e.mode }).catch(() => {});
      else if ("complete" in e) this.complete(e.complete);
    }
    return last;
  }

  complete(request) {
    this.invoke("shell_complete", { line: request.line, cursor: request.cursor }).then(
      (answer) => answer && this.apply(ed.completed(this.state, request, answer)),
      () => {},
    );
  }

  // The prompt is back: what was typed meanwhile goes to the editor.
  idle() {
    this.view.markPrompt();
    return this.apply(ed.ready(this.state));
  }

  // After a second the status bar says that a line is running, and for how long.
  startClock() {
    this.stopClock();
    const started = Date.now();
    this.clock = setInterval(() => this.showRunning(t.running(Date.now() - started)), CLOCK_MS);
  }

  stopClock() {
    if (this.clock) clearInterval(this.clock);
    this.clock = 0;
    this.showRunning("");
  }

  key(ev) {
    const what = classifyKey(ev, { ...this.view.keyState(this.state.interactive), linux });
    if (what.action === "none") return;
    ev.preventDefault();
    if (what.action === "copy") {
      navigator.clipboard?.writeText(this.view.selectionText()).catch(() => {});
    } else if (what.action === "paste") {
      navigator.clipboard?.readText().then(
        (text) => this.paste(text),
        () => {},
      );
    } else if (what.action === "scroll") {
      this.view.scrollKey(what.scroll);
    } else if (what.action === "bytes") {
      if (this.view.hasSelection) this.view.clearSelection();
      this.input(what.bytes);
    }
  }

  input(data) {
    this.view.restartBlink();
    if (this.view.scrolledBack) this.view.scrollTo(0);
    this.apply(ed.input(this.state, data));
  }

  paste(text) {
    const route = routePaste(text, { interactive: this.state.interactive, bracketedPaste: this.view.bracketedPaste });
    if (!route) return;
    if (route.write === undefined) {
      this.view.restartBlink();
      if (this.view.scrolledBack) this.view.scrollTo(0);
      // Held in the line, however many lines it has, until Enter runs them one after another.
      this.apply(ed.paste(this.state, route.text));
      return;
    }
    this.view.restartBlink();
    if (this.view.scrolledBack) this.view.scrollTo(0);
    this.invoke("shell_write", { data: route.write }).catch(() => {});
  }

  // A bridge call that failed must not leave the editor busy: say why and prompt again.
  async failed(err) {
    await this.apply(run.failed(this.state, err?.message || String(err)));
    this.view.markEnd(null);
    return this.idle();
  }

  async runLine(line, origin) {
    if (this.state.ended) return;
    this.apply(run.running(this.state));
    await this.queue;
    this.view.markBegin();
    // What the line prints comes on the channel while it runs; the answer keeps only the rest.
    const channel = new this.Channel();
    channel.onmessage = (message) => {
      if (message?.type === "output" && typeof message.data === "string") this.writeOutput(t.outputToCRLF(message.data));
    };
    this.startClock();
    const started = Date.now();
    let answer;
    try {
      answer = await this.invoke("shell_run", { line, origin, onOutput: channel });
    } catch (err) {
      await this.failed(err);
      return;
    } finally {
      channel.close();
      this.stopClock();
    }
    if (answer.needs_approval) {
      this.apply(run.askApproval(this.state, answer.needs_approval));
      return;
    }
    if (answer.incomplete && origin === "user") {
      await this.apply(run.continueLine(this.state, line));
      await this.idle();
      return;
    }
    if (answer.interactive) {
      await this.spawn(answer);
      return;
    }
    // The prompt goes where the output left the cursor: the output first, then the prompt.
    if (answer.output) {
      this.writeOutput(t.outputToCRLF(answer.output));
      answer = { ...answer, output: "" };
    }
    await this.queue;
    await this.apply(run.finishRun(this.state, answer, this.view.cursorColumn));
    this.view.markEnd(answer.status ?? null);
    this.ended(line, answer.status ?? null, started);
    await this.idle();
  }

  // A line or a program has ended: the page hears of it (a notice when it ran long unseen).
  ended(line, status, started) {
    this.host.dispatchEvent(new CustomEvent("balgin:ended", { detail: { line, status, ms: Date.now() - started } }));
  }

  async spawn(answer) {
    const started = Date.now();
    this.apply(run.programStarting(this.state, answer.prompt));
    const channel = new this.Channel();
    let over = false;
    channel.onmessage = (message) => {
      if (message?.type === "update") {
        if (!over) this.view.live(message);
        return;
      }
      if (over) return;
      over = true;
      this.invoke("shell_end").catch(() => {});
      // The exit message carries the program's status when the core knows it.
      const status = Number.isInteger(message?.status) ? message.status : null;
      this.apply(run.programEnded(this.state, this.view.cursorColumn)).then(() => this.view.markEnd(status));
      this.ended([answer.interactive.program, ...answer.interactive.args].join(" "), null, started);
      this.focus();
    };
    const { rows, cols } = this.view.size;
    try {
      await this.invoke("shell_spawn", { rows, cols, onOutput: channel });
    } catch {
      channel.close();
      over = true;
      await this.apply(run.programFailed(this.state, answer.interactive.program));
      this.view.markEnd(null);
      await this.idle();
      return;
    }
    this.apply(run.programRunning(this.state));
  }

  // A new shell in the same terminal once the last one exited.
  async restart() {
    let prompt;
    try {
      prompt = await this.invoke("shell_restart");
    } catch (err) {
      await this.failed(err);
      return;
    }
    await this.apply(run.restarted(this.state, prompt));
    await this.idle();
  }

  async assist(text) {
    this.apply(run.running(this.state));
    let resolution;
    try {
      resolution = await this.invoke("nl_resolve", { input: text });
    } catch (err) {
      await this.failed(err);
      return;
    }
    if (!resolution) {
      let hint = null;
      try {
        hint = (await this.invoke("nl_hint", { input: text }))?.hint ?? null;
      } catch {
        // Without the core's hint the plain line still says that nothing was proposed.
      }
      await this.apply(run.unmapped(this.state, typeof hint === "string" ? hint : null));
      await this.idle();
      return;
    }
    await this.apply(run.resolved(this.state, resolution));
    await this.runLine(resolution.command, "assistant");
  }

  async approve(approvalId, command) {
    try {
      await this.invoke("shell_grant", { approvalId });
    } catch (err) {
      await this.failed(err);
      return;
    }
    await this.runLine(command, "assistant");
  }
}
