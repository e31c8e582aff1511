// The account errors the back-end reports as codes, with the texts every page shows for them. An
// error is a code when it is that text, or an error object whose message is that text.
import { textOf } from "../shell/kit/texts";

const codeTexts = {
  ERROR_AUTH: "accountErrorAuth",
  ERROR_AUTH_REFRESH_UNAVAILABLE: "accountErrorRefreshUnavailable",
  ERROR_AUTH_REFRESH_PENDING: "accountErrorRefreshPending",
  ERROR_AUTH_NOT_AUTHENTICATED: "accountErrorNotAuthenticated",
  ERROR_EMAIL_VERIFICATION_REQUIRED: "accountErrorVerificationRequired",
  support_session_expired: "accountErrorSupportSessionExpired",
} as const;

export type AccountErrorCode = keyof typeof codeTexts;
export const accountErrorCodes = Object.keys(codeTexts) as AccountErrorCode[];

function messageOf(error: unknown): string | null {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return null;
}

// The code an error is, or null.
export function accountErrorCode(error: unknown): AccountErrorCode | null {
  const message = messageOf(error);
  return message !== null && Object.hasOwn(codeTexts, message) ? (message as AccountErrorCode) : null;
}

export const isAccountError = (error: unknown, code: AccountErrorCode): boolean => accountErrorCode(error) === code;

const sessionCodes: ReadonlySet<AccountErrorCode> = new Set([
  "ERROR_AUTH",
  "ERROR_AUTH_REFRESH_UNAVAILABLE",
  "ERROR_AUTH_REFRESH_PENDING",
  "ERROR_AUTH_NOT_AUTHENTICATED",
  "support_session_expired",
]);

export function isAuthOrSessionError(error: unknown): boolean {
  const code = accountErrorCode(error);
  return code !== null && sessionCodes.has(code);
}
export const isVerificationRequired = (error: unknown) => isAccountError(error, "ERROR_EMAIL_VERIFICATION_REQUIRED");
export const isRefreshPending = (error: unknown) => isAccountError(error, "ERROR_AUTH_REFRESH_PENDING");
export const isRefreshUnavailable = (error: unknown) => isAccountError(error, "ERROR_AUTH_REFRESH_UNAVAILABLE");

// The table's text for a code, else the caller's fallback.
export function accountErrorText(error: unknown, fallback: string): string {
  const code = accountErrorCode(error);
  return code === null ? fallback : textOf(codeTexts[code]);
}
