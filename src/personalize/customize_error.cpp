/*
 * Turns a CustomizeError into two texts: a short code for the caller and a longer message for the
 * log. Both come from a visit over the error's variant, with one compile-time branch per kind of
 * failure. log_customize_error joins the two: it takes the code, writes code and message as one
 * warning and hands the code back. Nothing is kept between calls; the only shared data is a
 * constant table.
 */
#include "src/personalize/customize_error.h"

#include <array>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::app::personalize {
namespace {

// Indexed by the numeric value of CustomizeFault, so the order here must follow the enum:
// NightLightUnavailable is 6 and finds "night_light_unavailable". A new fault needs its text at
// the same position and a larger array size; a size raised without a text leaves an empty code at
// the end.
constexpr std::array<std::string_view, 18> kFaultCodes = {"unknown_setting",
                                                          "unknown_settings_page",
                                                          "unsupported_on_this_windows",
                                                          "taskbar_auto_hide_needs_bottom",
                                                          "settings_home_only_page",
                                                          "recycle_confirm_unavailable",
                                                          "night_light_unavailable",
                                                          "service_unavailable",
                                                          "policy_still_applies",
                                                          "power_plan_changed",
                                                          "unknown_startup_item",
                                                          "unknown_display",
                                                          "unsupported_resolution",
                                                          "no_shared_resolution",
                                                          "two_displays_required",
                                                          "display_change_rejected",
                                                          "display_change_pending",
                                                          "display_change_expired"};

// Shared by the registry and the I/O failures. Two kinds have a code of their own; the rest fold
// into "failed", so their detail survives only in the message.
std::string_view io_kind_code(const diagnostics::IoError& e) {
  switch (e.kind) {
    case diagnostics::IoErrorKind::NotFound: return "not_found";
    case diagnostics::IoErrorKind::PermissionDenied: return "access_denied";
    default: return "failed";
  }
}

}  // namespace

std::string_view customize_error_code(const CustomizeError& error) {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CustomizeFault>) {
          // The index is not range-checked; it relies on the fault being one of the declared
          // enumerators.
          return kFaultCodes[static_cast<std::size_t>(v)];
        } else if constexpr (std::is_same_v<T, DisplayQueryFailure>) {
          return "displays_unreadable";
        } else if constexpr (std::is_same_v<T, PersistedModeError>) {
          // The same code as CustomizeFault::DisplayChangeRejected, so the receiver cannot tell
          // the two apart; the stored message in the log can.
          return "display_change_rejected";
        } else if constexpr (std::is_same_v<T, PipFailure>) {
          return pip_error_code(v.error);
        } else if constexpr (std::is_same_v<T, pipe_handler::ServiceRequestFailure>) {
          return pipe_handler::service_request_error_code(v.error);
        } else if constexpr (std::is_same_v<T, optimizer::RegistryError>) {
          return io_kind_code(v.source);
        } else if constexpr (std::is_same_v<T, diagnostics::IoError>) {
          return io_kind_code(v);
        } else {
          // Only GuidParseError gets here today. A new variant alternative without its own branch
          // also compiles and lands here.
          return "failed";
        }
      },
      error.value);
}

std::string customize_error_message(const CustomizeError& error) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DisplayQueryFailure>) {
          // For example, a BufferSizes failure with code 5 reads "GetDisplayConfigBufferSizes
          // failed with 5".
          return fmt::format(
              "{} failed with {}",
              v.call == DisplayQueryFailure::Call::BufferSizes ? "GetDisplayConfigBufferSizes" : "QueryDisplayConfig",
              v.code);
        } else if constexpr (std::is_same_v<T, PersistedModeError>) {
          return v.message;
        } else if constexpr (std::is_same_v<T, PipFailure>) {
          // Without a system error there is nothing to add, so the message is the bare code.
          if (!v.system) return std::string(pip_error_code(v.error));
          return fmt::format("{}: {}", pip_error_code(v.error), diagnostics::IoError::from_os(*v.system).text());
        } else if constexpr (std::is_same_v<T, pipe_handler::ServiceRequestFailure>) {
          switch (v.error) {
            case pipe_handler::ServiceRequestError::SendFailed: return "Failed to reach the VEXA background service.";
            case pipe_handler::ServiceRequestError::ChannelClosed:
              return "VEXA background service closed before finishing.";
            case pipe_handler::ServiceRequestError::TimedOut:
              return "Timed out waiting for the VEXA background service.";
            // Leaves the switch for the one case whose text comes from the service's own context.
            case pipe_handler::ServiceRequestError::Failed: break;
          }
          if (!v.context) return "service failed";
          // The technical details win; the message id stands in when they are empty.
          return v.context->technical_details.empty() ? v.context->message_id : v.context->technical_details;
        } else if constexpr (std::is_same_v<T, optimizer::RegistryError>) {
          return v.text();
        } else if constexpr (std::is_same_v<T, diagnostics::IoError>) {
          return v.text();
        } else if constexpr (std::is_same_v<T, GuidParseError>) {
          return v.description;
        } else {
          // CustomizeFault carries no detail, so its code serves as the message too and the log
          // line shows it twice.
          return std::string(customize_error_code(error));
        }
      },
      error.value);
}

std::string log_customize_error(CustomizeError error) {
  std::string code(customize_error_code(error));
  // Tested first so that the message is not built when warnings are off; the code is returned
  // either way.
  if (log::enabled(log::Level::Warn, kErrorTarget))
    log::warn(kErrorTarget, "Windows customization failed ({}): {}", code, customize_error_message(error));
  return code;
}

}  // namespace vexa::app::personalize
