import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { AuthProfile, EmailVerificationStatus } from "../contract/auth";
import { verificationStatus } from "../shell/simulated/account";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../shell/testing/fakeBridge";
import {
  availableAtMs,
  cooldownSeconds,
  createVerificationStore,
  failureOutcome,
  maskEmail,
  needsAttention,
  supportMessage,
  verificationNeeded,
  type VerificationStore,
} from "./verificationStore";
import { verificationView } from "./verificationView";

const status = (over: Partial<EmailVerificationStatus> = {}) => verificationStatus("john@example.com", over);

const profile = (over: Partial<AuthProfile> = {}): AuthProfile => ({
  sub: "idp|john",
  name: "John",
  email: "john@example.com",
  picture: null,
  password_reset_available: false,
  token_generation: 1,
  email_verification_required: true,
  email_verification: null,
  ...over,
});

// A command answer the test settles itself.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let bridge: FakeBridge;
let store: VerificationStore;
const checks = () => bridge.calls.filter((c) => c.cmd === "check_email_verification").length;
const flush = () => vi.advanceTimersByTimeAsync(0);
const view = (streamerMode = false) => verificationView(store.getState(), Date.now(), streamerMode);

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse("2026-03-01T10:00:00Z") });
  bridge = installFakeBridge();
  store = createVerificationStore();
});

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

describe("manual checks", () => {
  test("two quick checks send one request; a third within 5 s of the answer leaves exactly at the 5 s mark", async () => {
    bridge.answer("check_email_verification", () => status());
    store.getState().followAuthState(profile());
    const first = store.getState().check();
    const second = store.getState().check();
    expect(store.getState().pendingAction).toEqual({ owner: "idp|john", kind: "check" });
    expect(await first).toBe("still-unverified");
    expect(await second).toBe("still-unverified");
    expect(checks()).toBe(1);
    expect(store.getState().pendingAction).toBeNull();
    expect(store.getState().outcome).toBe("still-unverified");

    await vi.advanceTimersByTimeAsync(1000);
    const third = store.getState().check();
    await vi.advanceTimersByTimeAsync(3999);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    expect(await third).toBe("still-unverified");
  });

  test("a verified answer stores the status and its resend time, and the outcome verified", async () => {
    bridge.answer("check_email_verification", () =>
      status({ email_verified: true, resend_available_at: "2026-03-01T10:01:00Z" }),
    );
    store.getState().followAuthState(profile());
    expect(await store.getState().check()).toBe("verified");
    const s = store.getState();
    expect(s.outcome).toBe("verified");
    expect(s.status?.email_verified).toBe(true);
    expect(s.resendAvailableAtMs).toBe(Date.parse("2026-03-01T10:01:00Z"));
  });

  test("a rate-limited check shows its own cooldown; a failed one does not space the next", async () => {
    bridge.answer("check_email_verification", () => {
      throw { code: "email_verification_rate_limited", retry_after: 12 };
    });
    store.getState().followAuthState(profile());
    expect(await store.getState().check()).toBe("rate-limited");
    expect(view().actions[0]).toMatchObject({ kind: "check", label: "Check again in 12s", disabled: true });
    await vi.advanceTimersByTimeAsync(12000);
    expect(view().actions[0]).toMatchObject({ label: "I've verified, check again", disabled: false });
    // Only a successful check spaces the next one: this one leaves at once.
    void store.getState().check();
    await flush();
    expect(checks()).toBe(2);
  });
});

describe("resend", () => {
  test("rate-limited with retry_after 30: Resend in 30s, counting down each second, disabled until 0", async () => {
    bridge.answer("resend_verification_email", () => {
      throw { code: "email_verification_rate_limited", retry_after: 30 };
    });
    store.getState().followAuthState(profile());
    expect(await store.getState().resend()).toBe("rate-limited");
    const resend = () => view().actions.find((a) => a.kind === "resend")!;
    expect(resend()).toMatchObject({ label: "Resend in 30s", disabled: true });
    expect(view().banner).toEqual({
      text: "Too many attempts. Please wait a moment before trying again.",
      tone: "warning",
    });
    for (let left = 29; left >= 1; left--) {
      await vi.advanceTimersByTimeAsync(1000);
      expect(resend()).toMatchObject({ label: `Resend in ${left}s`, disabled: true });
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(resend()).toMatchObject({ label: "Resend email", disabled: false });
    expect(view().cooling).toBe(false);
  });

  test.each([
    [{ sent: true, email_verified: false }, "sent"],
    [{ sent: false, email_verified: true }, "already-verified"],
    [{ sent: false, email_verified: false }, "needs-support"],
  ] as const)("answer %o gives %s", async (answer, outcome) => {
    bridge.answer("resend_verification_email", () => ({
      ...status({ email_verified: answer.email_verified }),
      sent: answer.sent,
    }));
    store.getState().followAuthState(profile());
    expect(await store.getState().resend()).toBe(outcome);
    expect(store.getState().outcome).toBe(outcome);
    expect(store.getState().status).not.toHaveProperty("sent");
  });

  test("sent false and email_verified false give the support view", async () => {
    bridge.answer("resend_verification_email", () => ({ ...status(), sent: false }));
    store.getState().followAuthState(profile());
    await store.getState().resend();
    const v = view();
    expect(v.support).toBe(true);
    expect(v.title).toBe("Contact support to finish verifying");
    expect(v.body).toBe(
      "We couldn't confirm the email on your account automatically, so we didn't send another link. Contact support and we'll help you finish.",
    );
    expect(v.steps).toEqual([]);
    expect(v.actions.map((a) => a.label)).toEqual(["Contact support"]);
    expect(v.banner).toBeNull();
    expect(v.footerSupport).toBe(false);
    expect(v.address).toEqual({ text: "john@example.com", notVerified: false });
  });

  test("the pending action disables both buttons and spins the resend button only", async () => {
    const answer = deferred<unknown>();
    bridge.answer("resend_verification_email", () => answer.promise);
    store.getState().followAuthState(profile());
    const resend = store.getState().resend();
    expect(view().actions.map((a) => [a.kind, a.loading, a.disabled])).toEqual([
      ["check", false, true],
      ["resend", true, true],
    ]);
    answer.resolve({ ...status(), sent: true });
    await resend;
    expect(view().actions.map((a) => a.disabled)).toEqual([false, false]);
  });
});

describe("automatic checks on focus", () => {
  test("two focus gains within 30 s give one check; an unverified answer stores no outcome", async () => {
    bridge.answer("check_email_verification", () => status());
    store.getState().followAuthState(profile());
    store.getState().focusGained();
    await flush();
    await vi.advanceTimersByTimeAsync(10000);
    store.getState().focusGained();
    await flush();
    expect(checks()).toBe(1);
    expect(store.getState().outcome).toBeNull();
    expect(store.getState().pendingAction).toBeNull();
    await vi.advanceTimersByTimeAsync(20000);
    store.getState().focusGained();
    await flush();
    expect(checks()).toBe(2);
  });

  test("an automatic verified answer is stored", async () => {
    bridge.answer("check_email_verification", () => status({ email_verified: true }));
    store.getState().followAuthState(profile());
    store.getState().focusGained();
    await flush();
    expect(store.getState().outcome).toBe("verified");
  });

  test("no check while verification is not required, signed out, or while the check cooldown runs", async () => {
    bridge.answer("check_email_verification", () => {
      throw { code: "email_verification_rate_limited", retry_after: 60 };
    });
    store.getState().followAuthState(profile({ email_verification_required: false, email_verification: status() }));
    store.getState().focusGained();
    store.getState().followAuthState(null);
    store.getState().focusGained();
    await flush();
    expect(checks()).toBe(0);

    store.getState().followAuthState(profile());
    await store.getState().check();
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(45000);
    store.getState().focusGained();
    await flush();
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(15000);
    store.getState().focusGained();
    await flush();
    expect(checks()).toBe(2);
  });
});

describe("account changes", () => {
  test("a change during the wait fails the check with 'account changed before the check'", async () => {
    bridge.answer("check_email_verification", () => status());
    store.getState().followAuthState(profile());
    await store.getState().check();
    const request = store.getState().requestCheck();
    const outcome = store.getState().check();
    store.getState().followAuthState(profile({ sub: "idp|other", email: "other@example.com" }));
    const failed = expect(request).rejects.toThrow("account changed before the check");
    await vi.advanceTimersByTimeAsync(5000);
    await failed;
    expect(await outcome).toBe("failed");
    expect(checks()).toBe(1);
    const s = store.getState();
    expect([s.sub, s.outcome, s.status, s.pendingAction]).toEqual(["idp|other", null, null, null]);
  });

  test("an answer for the old account changes nothing", async () => {
    const answer = deferred<unknown>();
    bridge.answer("check_email_verification", () => answer.promise);
    bridge.answer("resend_verification_email", () =>
      Promise.reject({ code: "email_verification_rate_limited", retry_after: 30 }),
    );
    store.getState().followAuthState(profile());
    const check = store.getState().check();
    const resend = store.getState().resend();
    store
      .getState()
      .followAuthState(profile({ sub: "idp|other", email_verification: status({ email: "other@example.com" }) }));
    answer.resolve(status({ email_verified: true }));
    await check;
    await resend;
    const s = store.getState();
    expect(s.status?.email).toBe("other@example.com");
    expect([s.outcome, s.resendAvailableAtMs, s.pendingAction]).toEqual([null, null, null]);
  });

  test("closing and reopening keeps the state; a new account starts empty", async () => {
    bridge.answer("resend_verification_email", () => ({ ...status(), sent: true }));
    store.getState().followAuthState(profile());
    store.getState().openDialog();
    await store.getState().resend();
    store.getState().closeDialog();
    store.getState().openDialog();
    expect(store.getState().outcome).toBe("sent");
    store.getState().followAuthState(profile({ sub: "idp|other" }));
    expect(store.getState().outcome).toBeNull();
  });
});

describe("status from the auth state", () => {
  test("taken only when its JSON text changes, with the resend time parsed", async () => {
    bridge.answer("check_email_verification", () => status({ email: "checked@example.com" }));
    const from = status({ resend_available_at: "2026-03-01T10:00:30Z" });
    store.getState().followAuthState(profile({ email_verification: from }));
    expect(store.getState().resendAvailableAtMs).toBe(Date.parse("2026-03-01T10:00:30Z"));
    await store.getState().check();
    expect(store.getState().status?.email).toBe("checked@example.com");
    // The same status again (a new name): the check's answer stays.
    store.getState().followAuthState(profile({ name: "Johnny", email_verification: { ...from } }));
    expect(store.getState().status?.email).toBe("checked@example.com");
    store.getState().followAuthState(profile({ email_verification: status({ resend_available_at: "soon" }) }));
    expect(store.getState().status?.email).toBe("john@example.com");
    expect(store.getState().resendAvailableAtMs).toBeNull();
  });

  test.each([
    ["2026-03-01T10:00:30Z", Date.parse("2026-03-01T10:00:30Z")],
    ["2026-03-01T11:00:30+01:00", Date.parse("2026-03-01T10:00:30Z")],
    ["not a date", null],
    ["", null],
    [null, null],
    [undefined, null],
  ])("resend_available_at %o → %o", (text, ms) => {
    expect(availableAtMs(text)).toBe(ms);
  });
});

describe("derived tests", () => {
  // [signed in, required, status, outcome] → [needed, support message, needs attention]
  test.each([
    [false, true, null, null, false, false, false],
    [true, true, null, null, true, false, true],
    [true, false, null, null, false, false, false],
    [true, false, { email_verified: false }, null, true, false, false],
    [true, false, { email_verified: true }, null, false, false, false],
    [true, false, { email_verified: false }, "needs-support", true, true, true],
    [true, false, { email_verified: false, held_by_another_account: true }, null, true, true, true],
    [true, false, { email_verified: true, held_by_another_account: true }, null, false, true, false],
  ] as const)(
    "signed in %o, required %o, status %o, outcome %o",
    (signedIn, required, over, outcome, needed, message, attention) => {
      store
        .getState()
        .followAuthState(
          signedIn
            ? profile({ email_verification_required: required, email_verification: over ? status(over) : null })
            : null,
        );
      store.setState({ outcome });
      const s = store.getState();
      expect([verificationNeeded(s), supportMessage(s) !== null, needsAttention(s)]).toEqual([
        needed,
        message,
        attention,
      ]);
    },
  );

  test("held by another account wins over the needs-support text", () => {
    store.getState().followAuthState(profile({ email_verification: status({ held_by_another_account: true }) }));
    store.setState({ outcome: "needs-support" });
    expect(supportMessage(store.getState())).toBe(
      "We found an existing account for this email. Contact support and we'll help you.",
    );
  });
});

describe("the dialog's view", () => {
  test("required: check first and primary, the required steps and texts", () => {
    store.getState().followAuthState(profile());
    const v = view();
    expect(v.title).toBe("Verify your email to continue");
    expect(v.body).toBe(
      "We sent a verification link to your inbox. Confirm your address to unlock your account's features.",
    );
    expect(v.steps).toEqual([
      "Open the email from VEXA",
      "Select the verification link in it",
      "Come back here and check again",
    ]);
    expect(v.actions.map((a) => [a.label, a.icon, a.primary])).toEqual([
      ["I've verified, check again", "check", true],
      ["Resend email", "send", false],
    ]);
    expect(v.address).toEqual({ text: "john@example.com", notVerified: true });
    expect([v.banner, v.footerSupport, v.support]).toEqual([null, true, false]);
  });

  test("optional: resend first and primary, the optional steps and texts; the status's address", () => {
    store
      .getState()
      .followAuthState(
        profile({ email_verification_required: false, email_verification: status({ email: "new@example.com" }) }),
      );
    const v = view();
    expect(v.title).toBe("Verify your email");
    expect(v.body).toBe("Verify your address so that account and support emails reach you.");
    expect(v.steps[0]).toBe("Send yourself a verification email");
    expect(v.actions.map((a) => [a.label, a.primary])).toEqual([
      ["Send verification email", true],
      ["I've verified, check again", false],
    ]);
    expect(v.address?.text).toBe("new@example.com");
  });

  test("no address known: no address box; the streamer mode masks the address", () => {
    store.getState().followAuthState(profile({ email: null }));
    expect(view().address).toBeNull();
    store.getState().followAuthState(profile());
    expect(view(true).address?.text).toBe("j•••@example.com");
  });

  test.each([
    ["sent", "success", "A new verification email is on its way. It can take a few minutes to arrive."],
    ["already-verified", "success", "Your email is already verified. Restoring access…"],
    ["verified", "success", "Email verified. Restoring access…"],
    [
      "still-unverified",
      "warning",
      "We don't see a verified address yet. Open the newest link we sent, then check again. If you signed in with a different account, use another account below.",
    ],
    ["rate-limited", "warning", "Too many attempts. Please wait a moment before trying again."],
    ["unavailable", "danger", "We couldn't reach the verification service. Please try again in a moment."],
    ["failed", "danger", "Something went wrong. Try again."],
  ] as const)("outcome %s: a %s banner", (outcome, tone, text) => {
    store.getState().followAuthState(profile());
    store.setState({ outcome });
    expect(view().banner).toEqual({ text, tone });
  });
});

test.each([
  ["john@example.com", "j•••@example.com"],
  ["a@b@c.io", "a•••@c.io"],
  ["x", "•••"],
  ["@example.com", "•••"],
  ["jo@", "j•••@"],
])("masking %o → %o", (address, masked) => {
  expect(maskEmail(address)).toBe(masked);
});

test.each([
  [{ code: "email_verification_rate_limited", retry_after: 30 }, "rate-limited", 30],
  [{ code: "email_verification_rate_limited" }, "rate-limited", null],
  ["email_verification_rate_limited", "rate-limited", null],
  [{ code: "email_verification_unavailable" }, "unavailable", null],
  ["email_verification_unavailable", "unavailable", null],
  [new Error("email_verification_unavailable"), "unavailable", null],
  [{ code: "remote_failure" }, "failed", null],
  [{ code: 429, retry_after: 30 }, "failed", null],
  ["ERROR_AUTH", "failed", null],
  [null, "failed", null],
])("failure %o → %s", (error, outcome, retryAfterSeconds) => {
  expect(failureOutcome(error)).toEqual({ outcome, retryAfterSeconds });
});

test.each([
  [null, 0],
  [Date.parse("2026-03-01T10:00:00Z") - 1, 0],
  [Date.parse("2026-03-01T10:00:00Z") + 1, 1],
  [Date.parse("2026-03-01T10:00:00Z") + 1000, 1],
  [Date.parse("2026-03-01T10:00:00Z") + 1001, 2],
])("cooldown until %o: %i s", (at, seconds) => {
  expect(cooldownSeconds(at, Date.now())).toBe(seconds);
});
