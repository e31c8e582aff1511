#pragma once
// How service names meet the built-in lists, the same in the desktop program and the service:
// equality without regard to case, "_*" templates of per-user service instances, and the
// protected services that background control never stops and never confines.
//
// Pure functions; any thread.

#include <string_view>

namespace vexa::background_control {

// The split-tunnel driver's own service: never stopped, whatever a list names.
inline constexpr std::string_view kSplitTunnelDriverService = "ZorurododiSplitTunnel";

// Equal without regard to case: ASCII folding when both texts are ASCII, otherwise both
// lower-cased with the full Unicode mapping.
[[nodiscard]] bool eq_ignore_case(std::string_view a, std::string_view b);

// An entry of at least two characters ending in "_*": a per-user service template.
[[nodiscard]] bool is_service_template(std::string_view entry);

// A template matches a name whose lower-cased form starts with the template's lower-cased text
// without the "*" and goes on after it; any other entry matches a name equal to it by
// eq_ignore_case. "CDPUserSvc_*" matches "cdpusersvc_4f2a", never "CDPUserSvc_" or "CDPUserSvc".
[[nodiscard]] bool service_name_matches_pattern(std::string_view pattern, std::string_view name);

// A per-user instance of "CDPUserSvc_*", "OneSyncSvc_*", "BcastDVRUserService_*" or
// "CaptureService_*", the template's own text excepted.
[[nodiscard]] bool is_per_user_service_instance(std::string_view name);

// A protected service: an entry of the protected list matches it, or it is a protected
// template's name without its "_*" ("BcastDVRUserService"). The split-tunnel driver's service
// is protected too.
[[nodiscard]] bool is_protected_service(std::string_view name);

}  // namespace vexa::background_control
