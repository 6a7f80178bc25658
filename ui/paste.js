// Where pasted text goes: to a running program in one write, or to the line editor as typed
// characters, with each line break acting as Enter.
import { pasteToCR } from "./text.js";

// {write: data} for a program, {inputs: [characters]} for the line editor, or null when there is
// nothing to paste.
export function routePaste(text, { interactive, bracketedPaste }) {
  if (!text) return null;
  if (interactive) return { write: bracketedPaste ? `\x1b[200~${text}\x1b[201~` : text };
  return { inputs: [...pasteToCR(text)] };
}
