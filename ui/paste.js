// Where pasted text goes: to a running program in one write, or into the line editor whole, its
// lines held there until Enter runs them (as a shell with bracketed paste does).

// Pasted text is data, never keys: an ESC could close a bracketed paste early (and what follows
// would run as typed), and other controls would act as editing keys. Tab and line breaks stay.
const controls = /[\x00-\x08\x0b\x0c\x0e-\x1f]/g;

export function cleanPaste(text) {
  return text.replace(controls, "");
}

// {write: data} for a program, {text} for the line editor (line breaks as LF, without the one
// that usually ends a copied line, so nothing runs before Enter), or null when there is nothing
// to paste.
export function routePaste(text, { interactive, bracketedPaste }) {
  const clean = text ? cleanPaste(text) : "";
  if (!clean) return null;
  if (interactive) return { write: bracketedPaste ? `\x1b[200~${clean}\x1b[201~` : clean };
  const lines = clean.replace(/\r\n?/g, "\n").replace(/\n$/, "");
  return lines ? { text: lines } : null;
}
