// The input side of the terminal: keys and pastes to bytes, the line editor with its history,
// the command flow through the core (lines, assistant requests, approvals, interactive programs)
// and the one write queue that puts every visible character on screen in order.
import { TerminalView } from "./view.js";
import { classifyKey } from "./keys.js";
import { routePaste } from "./paste.js";
import * as ed from "./editor_state.js";
import * as t from "./text.js";

const linux = typeof navigator !== "undefined" && !/Mac|iPhone|iPad/.test(navigator.platform || "");

export class Terminal {
  constructor(host, { mode, invoke, Channel }) {
    this.host = host;
    this.invoke = invoke;
    this.Channel = Channel;
    this.state = ed.initialState(mode);
    this.queue = Promise.resolve();
    this.removed = false;
    this.view = new TerminalView(host, { invoke, isInteractive: () => this.state.interactive });
    this.onKey = (ev) => this.key(ev);
    this.onPaste = (ev) => {
      const text = ev.clipboardData?.getData("text/plain") ?? "";
      if (!text) return;
      ev.preventDefault();
      this.paste(text);
    };
    host.addEventListener("keydown", this.onKey);
    host.addEventListener("paste", this.onPaste);
  }

  async start() {
    const size = this.view.start();
    if (!size) return;
    try {
      this.view.apply(await this.invoke("term_open", size));
    } catch (err) {
      console.error(err);
    }
    this.view.followResizes();
    if (this.removed) return;
    try {
      this.state = { ...this.state, prompt: await this.invoke("shell_prompt") };
    } catch {
      // The default prompt stays.
    }
    this.write(t.banner);
    await this.write(ed.currentPrompt(this.state));
    this.state = { ...this.state, started: true };
    this.focus();
  }

  destroy() {
    this.removed = true;
    this.host.removeEventListener("keydown", this.onKey);
    this.host.removeEventListener("paste", this.onPaste);
    this.view.destroy();
  }

  focus() {
    this.view.focus();
  }

  setMode(mode) {
    const r = ed.changeMode(this.state, mode);
    this.state = r.state;
    this.perform(r.effects);
  }

  // Appends one term_feed to the queue; resolves when it and everything before it is done.
  write(text) {
    const step = this.queue.then(() => this.invoke("term_feed", { data: text })).then(
      (snapshot) => this.view.live(snapshot),
      () => {},
    );
    this.queue = step;
    return step;
  }

  perform(effects) {
    let last = this.queue;
    for (const e of effects) {
      if ("write" in e) last = this.write(e.write);
      else if ("send" in e) this.invoke("shell_write", { data: e.send }).catch(() => {});
      else if ("run" in e) last.then(() => this.runLine(e.run, e.origin));
      else if ("assist" in e) last.then(() => this.assist(e.assist));
      else if ("approve" in e) last.then(() => this.approve(e.approve, e.command));
      else if ("restart" in e) last.then(() => this.restart());
    }
    return last;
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
    const r = ed.input(this.state, data);
    this.state = r.state;
    this.perform(r.effects);
  }

  paste(text) {
    const route = routePaste(text, { interactive: this.state.interactive, bracketedPaste: this.view.bracketedPaste });
    if (!route) return;
    if (route.write === undefined) {
      for (const ch of route.inputs) this.input(ch);
      return;
    }
    this.view.restartBlink();
    if (this.view.scrolledBack) this.view.scrollTo(0);
    this.invoke("shell_write", { data: route.write }).catch(() => {});
  }

  // A bridge call that failed must not leave the editor busy: say why and prompt again.
  failed(err) {
    this.state = { ...this.state, busy: false };
    this.write(t.bridgeFailed(err?.message || String(err)));
    return this.write(ed.currentPrompt(this.state));
  }

  async runLine(line, origin) {
    if (this.state.ended) return;
    this.state = { ...this.state, busy: true };
    let answer;
    try {
      answer = await this.invoke("shell_run", { line, origin });
    } catch (err) {
      await this.failed(err);
      return;
    }
    if (answer.needs_approval) {
      const r = ed.askApproval(this.state, answer.needs_approval);
      this.state = r.state;
      this.perform(r.effects);
      return;
    }
    if (answer.interactive) {
      await this.spawn(answer);
      return;
    }
    const r = ed.finishRun(this.state, answer);
    this.state = r.state;
    await this.perform(r.effects);
    this.state = { ...this.state, busy: false };
  }

  async spawn(answer) {
    this.state = { ...this.state, prompt: answer.prompt, interactive: true };
    const channel = new this.Channel();
    let over = false;
    channel.onmessage = (message) => {
      if (message?.type === "update") {
        if (!over) this.view.live(message);
        return;
      }
      if (over) return;
      over = true;
      this.state = { ...this.state, interactive: false };
      this.invoke("shell_end").catch(() => {});
      this.write(t.afterProgram(this.view.cursorColumn));
      this.write(ed.currentPrompt(this.state));
      this.focus();
    };
    const { rows, cols } = this.view.size;
    try {
      await this.invoke("shell_spawn", { rows, cols, onOutput: channel });
    } catch {
      channel.close();
      over = true;
      this.state = { ...this.state, interactive: false };
      this.write(t.notFound(answer.interactive.program));
      this.write(ed.currentPrompt(this.state));
    }
    this.state = { ...this.state, busy: false };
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
    this.state = { ...this.state, prompt, ended: false, busy: false };
    await this.write(ed.currentPrompt(this.state));
  }

  async assist(text) {
    this.state = { ...this.state, busy: true };
    let resolution;
    try {
      resolution = await this.invoke("nl_resolve", { input: text });
    } catch (err) {
      await this.failed(err);
      return;
    }
    if (!resolution) {
      this.state = { ...this.state, busy: false };
      this.write(t.unmapped);
      this.write(ed.currentPrompt(this.state));
      return;
    }
    // Still busy while the resolved command is echoed, so no key lands in the middle of the run.
    // The explanation follows as a comment, saying what the assistant read and why.
    const why = resolution.explanation ? `  # ${resolution.explanation}` : "";
    await this.write(t.resolved(resolution.command + why));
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
