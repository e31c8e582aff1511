#include "src/app/administrator.h"

namespace vexa::app {

bool process_is_administrator(platform::Impersonation& tokens) {
  return query_process_is_administrator(tokens).value_or(false);
}

platform::WinResult<bool> query_process_is_administrator(platform::Impersonation& tokens) {
  auto token = tokens.open_process_token();
  if (!token) return std::unexpected(token.error());
  auto groups = (*token)->groups();
  if (!groups) return std::unexpected(groups.error());
  for (const auto& group : *groups)
    if (group.sid == platform::well_known_sid::kBuiltinAdministrators) return group.enabled() && !group.deny_only();
  return false;
}

}  // namespace vexa::app
