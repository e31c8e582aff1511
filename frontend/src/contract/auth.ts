// The signed-in session as the back-end sends it (`get_auth_state`, the payload of
// `auth_state_change`; null there means signed out). No window ever gets the access token: a new
// token shows as a higher `token_generation`.
import { isBool, isText, oneOf, orNull, recordGuard, recordMismatch, type Check } from "./guard";

export const emailVerificationRequirements = [
  "verified",
  "grandfathered",
  "classification_pending",
  "verification_required",
  "unknown",
] as const;
export type EmailVerificationRequirement = (typeof emailVerificationRequirements)[number];
export const emailVerificationRequirementMismatch = (v: unknown): string | null =>
  oneOf(...emailVerificationRequirements)(v) ? null : "not an EmailVerificationRequirement";

export interface EmailVerificationStatus {
  email: string | null;
  email_verified: boolean;
  requirement: EmailVerificationRequirement;
  enforced: boolean;
  blocked: boolean;
  resend_available_at: string | null;
  held_by_another_account: boolean;
}

export interface AuthProfile {
  sub: string;
  name: string | null;
  email: string | null;
  picture: string | null;
  password_reset_available: boolean;
  token_generation: number;
  email_verification_required: boolean;
  email_verification: EmailVerificationStatus | null;
}

const statusFields: readonly (readonly [string, Check])[] = [
  ["email", orNull(isText)],
  ["email_verified", isBool],
  ["requirement", oneOf(...emailVerificationRequirements)],
  ["enforced", isBool],
  ["blocked", isBool],
  ["resend_available_at", orNull(isText)],
  ["held_by_another_account", isBool],
];

const isTokenGeneration: Check = (v) => Number.isSafeInteger(v) && (v as number) >= 0;

const profileFields: readonly (readonly [string, Check])[] = [
  ["sub", isText],
  ["name", orNull(isText)],
  ["email", orNull(isText)],
  ["picture", orNull(isText)],
  ["password_reset_available", isBool],
  ["token_generation", isTokenGeneration],
  ["email_verification_required", isBool],
  ["email_verification", orNull(recordGuard(statusFields))],
];

export const emailVerificationStatusMismatch = (v: unknown): string | null => recordMismatch(v, statusFields);
export const authProfileMismatch = (v: unknown): string | null => recordMismatch(v, profileFields);
export const isAuthProfile = (v: unknown): v is AuthProfile => authProfileMismatch(v) === null;
