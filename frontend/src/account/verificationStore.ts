// E-mail verification of the signed-in account, as the main window keeps it: the last status,
// the cooldowns and the outcome of the last action, all belonging to one account (`sub`) and
// emptied when another account signs in; the pending action; whether the dialog is open; the
// checks and resends. One store per main window (the verification provider makes it); answers
// that arrive for an account no longer signed in are dropped.
//
// Checks are shared and spaced per account: a check asked while one is in flight joins it, and a
// new one leaves no sooner than `checkSpacingMs` after the last successful one.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { EmailVerificationStatus } from "../contract/auth";
import { invoke } from "../shell/bridge/bridge";
import { textOf } from "../shell/kit/texts";
import { signedInProfile } from "./profile";

export const checkSpacingMs = 5000;
// An automatic check on focus is skipped when this account's last check started less than this ago.
export const focusCheckGapMs = 30000;

export type Outcome =
  | "sent"
  | "already-verified"
  | "verified"
  | "still-unverified"
  | "rate-limited"
  | "needs-support"
  | "unavailable"
  | "failed";
export type BannerTone = "success" | "warning" | "danger";

// Text name and banner tone of each outcome (needs-support shows as the support view, no banner).
export const outcomes: Record<Outcome, { text: string; tone: BannerTone }> = {
  sent: { text: "verificationSent", tone: "success" },
  "already-verified": { text: "verificationAlreadyVerified", tone: "success" },
  verified: { text: "verificationVerified", tone: "success" },
  "still-unverified": { text: "verificationStillUnverified", tone: "warning" },
  "rate-limited": { text: "verificationRateLimited", tone: "warning" },
  "needs-support": { text: "verificationNeedsSupport", tone: "warning" },
  unavailable: { text: "verificationUnavailable", tone: "danger" },
  failed: { text: "verificationFailed", tone: "danger" },
};

// The resend answer: a status and whether an e-mail went out.
export type ResendAnswer = EmailVerificationStatus & { sent: boolean };

export interface AccountVerification {
  status: EmailVerificationStatus | null;
  resendAvailableAtMs: number | null;
  checkAvailableAtMs: number | null;
  outcome: Outcome | null;
}

export interface PendingAction {
  owner: string;
  kind: "check" | "resend";
}

export interface VerificationState extends AccountVerification {
  // The signed-in account this state belongs to (null: nobody is signed in).
  sub: string | null;
  // From the auth state: its `email_verification_required` and `email`.
  required: boolean;
  authEmail: string | null;
  pendingAction: PendingAction | null;
  dialogOpen: boolean;
}

const emptyAccount: AccountVerification = {
  status: null,
  resendAvailableAtMs: null,
  checkAvailableAtMs: null,
  outcome: null,
};

// `resend_available_at` in ms since the epoch; null when absent or unparseable.
export function availableAtMs(text: string | null | undefined): number | null {
  if (typeof text !== "string") return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

// Whole seconds left until `atMs` (rounded up), never below 0.
export function cooldownSeconds(atMs: number | null, nowMs: number): number {
  if (atMs === null) return 0;
  return Math.max(0, Math.ceil((atMs - nowMs) / 1000));
}

// The address as the streamer mode shows it: the first character, "•••", and the part from the
// last at sign on; "•••" alone when no at sign follows the first character.
export function maskEmail(address: string): string {
  const at = address.lastIndexOf("@");
  return at > 0 ? `${address.slice(0, 1)}•••${address.slice(at)}` : "•••";
}

// What a failed command means: {"code", "retry_after"} or a text code (an Error carries it as its
// message); an object without a text code is a remote failure.
export function failureOutcome(error: unknown): { outcome: Outcome; retryAfterSeconds: number | null } {
  let code = "remote_failure";
  let retryAfter: unknown = null;
  if (typeof error === "string") code = error;
  else if (error instanceof Error) code = error.message;
  else if (typeof error === "object" && error !== null) {
    const fields = error as { code?: unknown; retry_after?: unknown };
    if (typeof fields.code === "string") code = fields.code;
    retryAfter = fields.retry_after;
  }
  const seconds = typeof retryAfter === "number" && Number.isFinite(retryAfter) && retryAfter >= 0 ? retryAfter : null;
  if (code === "email_verification_rate_limited") return { outcome: "rate-limited", retryAfterSeconds: seconds };
  if (code === "email_verification_unavailable") return { outcome: "unavailable", retryAfterSeconds: null };
  return { outcome: "failed", retryAfterSeconds: null };
}

// Derived tests, shared with the sidebar and the support page.
export const verificationRequired = (s: VerificationState): boolean => s.sub !== null && s.required;

export const verificationNeeded = (s: VerificationState): boolean =>
  s.sub !== null && (s.required || (s.status !== null && s.status.email_verified === false));

export function supportMessage(s: VerificationState): string | null {
  if (s.status?.held_by_another_account === true) return textOf("verificationHeldByAnother");
  if (s.outcome === "needs-support") return textOf(outcomes["needs-support"].text);
  return null;
}

export const needsAttention = (s: VerificationState): boolean =>
  verificationNeeded(s) && (s.required || supportMessage(s) !== null);

// The pending action when it is this account's.
export const pendingKind = (s: VerificationState): PendingAction["kind"] | null =>
  s.pendingAction !== null && s.pendingAction.owner === s.sub ? s.pendingAction.kind : null;

export class AccountChangedError extends Error {
  constructor() {
    super("account changed before the check");
  }
}

export interface VerificationDeps {
  invoke(command: string): Promise<unknown>;
  now(): number;
  wait(ms: number): Promise<void>;
}

const defaultDeps: VerificationDeps = {
  invoke: (command) => invoke(command),
  now: () => Date.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export interface VerificationActions {
  // Takes the account, the requirement flag, the address and (when it changed) the status of an
  // auth state.
  followAuthState(authState: unknown): void;
  openDialog(): void;
  closeDialog(): void;
  check(kind?: "manual" | "automatic"): Promise<Outcome | null>;
  resend(): Promise<Outcome | null>;
  // The window gained focus.
  focusGained(): void;
  // The shared check request of the signed-in account (tests and `check`).
  requestCheck(): Promise<EmailVerificationStatus>;
}

export type VerificationStore = StoreApi<VerificationState & VerificationActions>;

interface Throttle {
  inFlight: Promise<EmailVerificationStatus> | null;
  nextAllowedAtMs: number;
}

export function createVerificationStore(deps: VerificationDeps = defaultDeps): VerificationStore {
  // account -> its check request in flight and the earliest time the next one may leave.
  const throttles = new Map<string, Throttle>();
  let lastCheckStarted: { sub: string; atMs: number } | null = null;
  // The JSON text of the last auth state's `email_verification` taken as status.
  let statusText: string | null = null;

  const throttleOf = (sub: string): Throttle => {
    let t = throttles.get(sub);
    if (!t) throttles.set(sub, (t = { inFlight: null, nextAllowedAtMs: 0 }));
    return t;
  };

  return createStore<VerificationState & VerificationActions>()((set, get) => {
    // Applies `change` only while `owner` is still the signed-in account.
    const forOwner = (owner: string, change: Partial<VerificationState>) => {
      if (get().sub === owner) set(change);
    };
    const clearPending = (owner: string, kind: PendingAction["kind"]) => {
      const p = get().pendingAction;
      if (p !== null && p.owner === owner && p.kind === kind) set({ pendingAction: null });
    };

    const requestCheck = (): Promise<EmailVerificationStatus> => {
      const owner = get().sub;
      if (owner === null) return Promise.reject(new AccountChangedError());
      const throttle = throttleOf(owner);
      if (throttle.inFlight) return throttle.inFlight;
      const request = (async () => {
        const delay = Math.min(checkSpacingMs, Math.max(0, throttle.nextAllowedAtMs - deps.now()));
        if (delay > 0) await deps.wait(delay);
        if (get().sub !== owner) throw new AccountChangedError();
        lastCheckStarted = { sub: owner, atMs: deps.now() };
        const status = (await deps.invoke("check_email_verification")) as EmailVerificationStatus;
        throttle.nextAllowedAtMs = deps.now() + checkSpacingMs;
        return status;
      })();
      throttle.inFlight = request;
      const release = () => {
        if (throttle.inFlight === request) throttle.inFlight = null;
      };
      request.then(release, release);
      return request;
    };

    return {
      sub: null,
      required: false,
      authEmail: null,
      ...emptyAccount,
      pendingAction: null,
      dialogOpen: false,

      followAuthState(authState) {
        const profile = signedInProfile(authState);
        const sub = profile?.sub ?? null;
        const change: Partial<VerificationState> = {
          sub,
          required: profile?.email_verification_required === true,
          authEmail: typeof profile?.email === "string" ? profile.email : null,
        };
        if (sub !== get().sub) {
          Object.assign(change, emptyAccount, { pendingAction: null });
          statusText = null;
        }
        const verification = profile?.email_verification ?? null;
        const text = JSON.stringify(verification);
        if (sub !== null && text !== statusText) {
          statusText = text;
          change.status = verification;
          change.resendAvailableAtMs = availableAtMs(verification?.resend_available_at);
        }
        set(change);
      },

      openDialog: () => set({ dialogOpen: true }),
      closeDialog: () => set({ dialogOpen: false }),

      requestCheck,

      async check(kind = "manual") {
        const owner = get().sub;
        if (owner === null) return null;
        const manual = kind === "manual";
        if (manual) set({ pendingAction: { owner, kind: "check" } });
        try {
          const status = await requestCheck();
          const outcome: Outcome = status.email_verified ? "verified" : "still-unverified";
          forOwner(owner, {
            status,
            resendAvailableAtMs: availableAtMs(status.resend_available_at),
            ...(manual || outcome === "verified" ? { outcome } : {}),
          });
          return outcome;
        } catch (error) {
          const { outcome, retryAfterSeconds } = failureOutcome(error);
          forOwner(owner, {
            ...(manual ? { outcome } : {}),
            ...(outcome === "rate-limited" && retryAfterSeconds !== null
              ? { checkAvailableAtMs: deps.now() + 1000 * retryAfterSeconds }
              : {}),
          });
          return outcome;
        } finally {
          if (manual) clearPending(owner, "check");
        }
      },

      async resend() {
        const owner = get().sub;
        if (owner === null) return null;
        set({ pendingAction: { owner, kind: "resend" } });
        try {
          const answer = (await deps.invoke("resend_verification_email")) as ResendAnswer;
          const outcome: Outcome = answer.sent ? "sent" : answer.email_verified ? "already-verified" : "needs-support";
          const { sent: _sent, ...status } = answer;
          forOwner(owner, { status, resendAvailableAtMs: availableAtMs(status.resend_available_at), outcome });
          return outcome;
        } catch (error) {
          const { outcome, retryAfterSeconds } = failureOutcome(error);
          forOwner(owner, {
            outcome,
            ...(outcome === "rate-limited" && retryAfterSeconds !== null
              ? { resendAvailableAtMs: deps.now() + 1000 * retryAfterSeconds }
              : {}),
          });
          return outcome;
        } finally {
          clearPending(owner, "resend");
        }
      },

      focusGained() {
        const s = get();
        if (!verificationRequired(s) || s.sub === null) return;
        const now = deps.now();
        if (lastCheckStarted?.sub === s.sub && now - lastCheckStarted.atMs < focusCheckGapMs) return;
        if (s.checkAvailableAtMs !== null && s.checkAvailableAtMs > now) return;
        void get().check("automatic");
      },
    };
  });
}
