// Where pasted text goes: to a running program in one write, or to the line editor as typed
// characters, with each line break acting as Enter.
import { pasteToCR } from "./text.js";

// Pasted text is data, never keys: an ESC could close a bracketed paste early (and what follows
// would run as typed), and other controls would act as editing keys. Tab and line breaks stay.
const controls = /[\x00-\x08\x0b\x0c\x0e-\x1f]/g;

export function cleanPaste(text) {
  return text.replace(controls, "");
}

// {write: data} for a program, {pieces: [...]} for the line editor (runs of text, and "\r" for
// each line break, which acts as Enter), or null when there is nothing to paste.
export function routePaste(text, { interactive, bracketedPaste }) {
  const clean = text ? cleanPaste(text) : "";
  if (!clean) return null;
  if (interactive) return { write: bracketedPaste ? `\x1b[200~${clean}\x1b[201~` : clean };
  return { pieces: pasteToCR(clean).split(/(\r)/).filter((piece) => piece !== "") };
}
