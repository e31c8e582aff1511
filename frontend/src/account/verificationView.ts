// What the verification dialog shows for a state at a moment: the support view when there is a
// support message, else the required or optional view with its steps, the two actions in their
// order and the outcome banner.
import { textOf } from "../shell/kit/texts";
import {
  cooldownSeconds,
  maskEmail,
  outcomes,
  pendingKind,
  supportMessage,
  verificationRequired,
  type BannerTone,
  type VerificationState,
} from "./verificationStore";

export interface VerificationAction {
  kind: "check" | "resend" | "support";
  label: string;
  icon: "check" | "send" | "lifebuoy";
  primary: boolean;
  loading: boolean;
  disabled: boolean;
}

export interface VerificationView {
  support: boolean;
  title: string;
  body: string;
  // null when no address is known.
  address: { text: string; notVerified: boolean } | null;
  steps: string[];
  actions: VerificationAction[];
  banner: { text: string; tone: BannerTone } | null;
  // Whether the footer holds its own "Contact support".
  footerSupport: boolean;
  // Whether a cooldown runs (the dialog then looks again every second).
  cooling: boolean;
}

const requiredSteps = ["verificationStepOpen", "verificationStepSelect", "verificationStepReturn"];
const optionalSteps = ["verificationStepSend", "verificationStepSelect", "verificationStepReturn"];

export function verificationView(s: VerificationState, nowMs: number, streamerMode: boolean): VerificationView {
  const message = supportMessage(s);
  const required = verificationRequired(s);
  const email = s.status?.email ?? s.authEmail;
  const address = email ? { text: streamerMode ? maskEmail(email) : email, notVerified: message === null } : null;
  const checkCooldown = cooldownSeconds(s.checkAvailableAtMs, nowMs);
  const resendCooldown = cooldownSeconds(s.resendAvailableAtMs, nowMs);
  const cooling = checkCooldown > 0 || resendCooldown > 0;
  if (message !== null) {
    return {
      support: true,
      title: textOf("verificationSupportTitle"),
      body: message,
      address,
      steps: [],
      actions: [
        {
          kind: "support",
          label: textOf("verificationContactSupport"),
          icon: "lifebuoy",
          primary: true,
          loading: false,
          disabled: false,
        },
      ],
      banner: null,
      footerSupport: false,
      cooling,
    };
  }
  const pending = pendingKind(s);
  const check: VerificationAction = {
    kind: "check",
    label: checkCooldown > 0 ? textOf("verificationCheckIn", { checkCooldown }) : textOf("verificationCheck"),
    icon: "check",
    primary: required,
    loading: pending === "check",
    disabled: pending !== null || checkCooldown > 0,
  };
  const resend: VerificationAction = {
    kind: "resend",
    label:
      resendCooldown > 0
        ? textOf("verificationResendIn", { cooldown: resendCooldown })
        : textOf(required ? "verificationResend" : "verificationSend"),
    icon: "send",
    primary: !required,
    loading: pending === "resend",
    disabled: pending !== null || resendCooldown > 0,
  };
  const outcome = s.outcome === null ? null : outcomes[s.outcome];
  return {
    support: false,
    title: textOf(required ? "verificationRequiredTitle" : "accountVerifyEmail"),
    body: textOf(required ? "verificationRequiredBody" : "verificationOptionalBody"),
    address,
    steps: (required ? requiredSteps : optionalSteps).map((name) => textOf(name)),
    actions: required ? [check, resend] : [resend, check],
    banner: outcome === null ? null : { text: textOf(outcome.text), tone: outcome.tone },
    footerSupport: true,
    cooling,
  };
}
