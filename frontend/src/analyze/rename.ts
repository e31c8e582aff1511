// The rename dialog's checks: the title trimmed of white space at both ends, no control
// characters, at most 200 code points; Save only for a valid, changed title.
export const longestTitle = 200;

export type TitleCheck = { valid: true } | { valid: false; message: "faTitleInvalid" | "faTitleTooLong" };

const control = /\p{Cc}/u;

export function checkTitle(typed: string): TitleCheck {
  const t = typed.trim();
  if (control.test(t)) return { valid: false, message: "faTitleInvalid" };
  if ([...t].length > longestTitle) return { valid: false, message: "faTitleTooLong" };
  return { valid: true };
}

export const canSaveTitle = (typed: string, current: string | null): boolean =>
  checkTitle(typed).valid && typed.trim() !== (current ?? "").trim();
