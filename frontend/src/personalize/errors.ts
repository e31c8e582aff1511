// The customise error texts that the personalise page and its tool panels show: the back-end's
// error codes, looked up by exact text; anything else (argument errors included) shows the one
// fallback, and its raw text goes only to the log.
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";

export const customizeErrorCodes = [
  "unknown_setting",
  "unknown_settings_page",
  "unsupported_on_this_windows",
  "taskbar_auto_hide_needs_bottom",
  "settings_home_only_page",
  "recycle_confirm_unavailable",
  "night_light_unavailable",
  "service_unavailable",
  "service_timeout",
  "service_failed",
  "power_plan_changed",
  "policy_still_applies",
  "unknown_startup_item",
  "unknown_display",
  "unsupported_resolution",
  "no_shared_resolution",
  "two_displays_required",
  "display_change_rejected",
  "display_change_pending",
  "display_change_expired",
  "displays_unreadable",
  "access_denied",
  "not_found",
  "pip_access_denied",
  "pip_no_handles",
  "pip_not_a_popup",
  "pip_resize_failed",
  "pip_state_busy",
  "pip_unknown_window",
  "pip_window_closed",
  "pip_window_enumeration_failed",
  "pip_window_not_selected",
] as const;
export type CustomizeErrorCode = (typeof customizeErrorCodes)[number];

const codes: ReadonlySet<string> = new Set(customizeErrorCodes);

export const isCustomizeErrorCode = (text: string): text is CustomizeErrorCode => codes.has(text);

// The text shown for a failed call (an error value, an Error or a text); a tool panel may name
// its own fallback text.
export function customizeErrorText(error: unknown, fallback = "pzErrorFallback"): string {
  const text = errorText(error);
  return textOf(isCustomizeErrorCode(text) ? `pzError_${text}` : fallback);
}
