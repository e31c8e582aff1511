// The simulated back-end's account commands. Signed out unless the query string holds
// `mock_auth=signed_in` (the profile below) or a test stored an auth state under
// `storagePrefix` + "auth" (JSON; null for signed out). `logout` and `update_username` change the
// stored state and announce it to every tab as `auth_state_change`, as the back-end does. The
// opener and the open dialog are the shell's: the opener records every address under
// `storagePrefix` + "opened" (a JSON list), the open dialog answers the path a test stored under
// `storagePrefix` + "answer:plugin:dialog|open" (a cancel without one).
//
// E-mail verification (`check_email_verification`, `resend_verification_email`) by query string:
//   mock_verification=required|optional|held  the signed-in profile's status: verification
//                                             required, unverified but not required, or the
//                                             address held by another account (required)
//   mock_verification_check=unverified|verified|rate_limited|unavailable|failed  (unverified)
//   mock_verification_resend=sent|already_verified|needs_support|rate_limited|unavailable|failed  (sent)
// A verified answer stores the verified status and announces it first, as the back-end does.
import type { AuthProfile, EmailVerificationStatus } from "../../contract/auth";

export const simulatedProfile: AuthProfile = {
  sub: "simulated|ann",
  name: "Ann Lee",
  email: "ann@example.invalid",
  picture: null,
  password_reset_available: true,
  token_generation: 1,
  email_verification_required: false,
  email_verification: null,
};

// A 1×1 PNG: what the simulated back-end keeps as the uploaded picture.
const storedPicture =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkuPW/HgAE0gJbbp7HXQAAAABJRU5ErkJggg==";

// An unverified status of `email` (blocked, verification required) with `over` on top.
export function verificationStatus(
  email: string | null,
  over: Partial<EmailVerificationStatus> = {},
): EmailVerificationStatus {
  return {
    email,
    email_verified: false,
    requirement: "verification_required",
    enforced: true,
    blocked: true,
    resend_available_at: null,
    held_by_another_account: false,
    ...over,
  };
}

// The simulated profile in the verification scenario the query string names.
function scenarioProfile(scenario: string | null): AuthProfile {
  const p = simulatedProfile;
  if (scenario === "required")
    return { ...p, email_verification_required: true, email_verification: verificationStatus(p.email) };
  if (scenario === "optional")
    return {
      ...p,
      email_verification: verificationStatus(p.email, { requirement: "unknown", enforced: false, blocked: false }),
    };
  if (scenario === "held")
    return {
      ...p,
      email_verification_required: true,
      email_verification: verificationStatus(p.email, { held_by_another_account: true }),
    };
  return p;
}

// The failures the back-end answers verification commands with.
function verificationFailure(kind: string | null): unknown {
  if (kind === "rate_limited") return { code: "email_verification_rate_limited", retry_after: 30 };
  if (kind === "unavailable") return { code: "email_verification_unavailable" };
  if (kind === "failed") return { code: "remote_failure" };
  return null;
}

// What the account's commands need of the simulated back-end (./backend, which registers them).
interface Backend {
  emit(event: string, payload: unknown, target: string | null): void;
}
type Command = (args: Record<string, unknown>, backend: Backend) => unknown;

export function accountCommands(
  prefix: string,
  storage: () => Storage | null,
  query: (name: string) => string | null,
): Record<string, Command> {
  const authKey = `${prefix}auth`;
  const pictureKey = `${prefix}profile_icon`;
  const openedKey = `${prefix}opened`;
  const current = (): AuthProfile | null => {
    const text = storage()?.getItem(authKey);
    if (typeof text === "string") return JSON.parse(text) as AuthProfile | null;
    return query("mock_auth") === "signed_in" ? scenarioProfile(query("mock_verification")) : null;
  };
  const change = (state: AuthProfile | null, b: Backend) => {
    storage()?.setItem(authKey, JSON.stringify(state));
    b.emit("auth_state_change", state, null);
  };
  const signedIn = (): AuthProfile => {
    const state = current();
    if (!state) throw new Error("ERROR_AUTH_NOT_AUTHENTICATED");
    return state;
  };
  return {
    // The back-end's answer while nobody is signed in is the failure "Auth".
    get_auth_state: () => {
      const state = current();
      if (!state) throw new Error("Auth");
      return state;
    },
    get_auth_url: () => "https://login.vexa.invalid/authorize?response_type=code&client_id=simulated",
    logout: (_args, b) => {
      change(null, b);
      return null;
    },
    update_username: (args, b) => {
      if (typeof args.name !== "string") throw new Error("invalid args `name`: expected a string");
      change({ ...signedIn(), name: args.name }, b);
      return null;
    },
    check_email_verification: (_args, b) => {
      const state = signedIn();
      const answer = query("mock_verification_check");
      const failure = verificationFailure(answer);
      if (failure !== null) throw failure;
      const verified = answer === "verified";
      const status = verificationStatus(state.email, { email_verified: verified, blocked: !verified });
      if (verified) change({ ...state, email_verification_required: false, email_verification: status }, b);
      return status;
    },
    resend_verification_email: () => {
      const state = signedIn();
      const answer = query("mock_verification_resend");
      const failure = verificationFailure(answer);
      if (failure !== null) throw failure;
      const status = verificationStatus(state.email, {
        email_verified: answer === "already_verified",
        resend_available_at: answer === "sent" || answer === null ? new Date(Date.now() + 60000).toISOString() : null,
      });
      return { ...status, sent: answer === "sent" || answer === null };
    },
    reset_password: () => {
      signedIn();
      return null;
    },
    new_profile_icon: (args) => {
      if (typeof args.path !== "string") throw new Error("invalid args `path`: expected a string");
      if (!/\.(png|jpe?g)$/i.test(args.path)) throw new Error("invalid file type");
      storage()?.setItem(pictureKey, storedPicture);
      return null;
    },
    load_profile_icon: () => storage()?.getItem(pictureKey) ?? null,
    "plugin:opener|open_url": (args) => {
      if (typeof args.url !== "string") throw new Error("invalid args `url`: expected a string");
      const store = storage();
      const opened = JSON.parse(store?.getItem(openedKey) ?? "[]") as string[];
      store?.setItem(openedKey, JSON.stringify([...opened, args.url]));
      return null;
    },
  };
}
