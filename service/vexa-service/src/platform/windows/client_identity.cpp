#include "service/vexa-service/src/platform/windows/client_identity.h"

namespace vexa::service::platform_windows {

using platform::ImpersonationLevel;
using Kind = PipeSecurityError::Kind;

bool holds_enabled_administrators(const std::vector<platform::TokenGroup>& groups) {
  for (const auto& group : groups) {
    if (group.sid != platform::well_known_sid::kBuiltinAdministrators) continue;
    if (group.enabled() && !group.deny_only()) return true;
  }
  return false;
}

void revert_impersonation(platform::Impersonation& impersonation) {
  platform::revert_or_terminate(impersonation, kPipeSecurityLogTarget);
}

std::expected<SharedClientIdentity, PipeSecurityError> identify_pipe_client(platform::Impersonation& impersonation,
                                                                            platform::PipeServer& pipe) {
  if (auto impersonated = impersonation.impersonate_pipe_client(pipe); !impersonated) {
    return std::unexpected(PipeSecurityError::from_call(Kind::Impersonate, impersonated.error()));
  }
  auto token = impersonation.open_thread_token();
  revert_impersonation(impersonation);
  if (!token) return std::unexpected(PipeSecurityError::from_call(Kind::OpenToken, token.error()));

  // From here every failure drops `token`, which closes the handle.
  auto level = (*token)->impersonation_level();
  if (!level) return std::unexpected(PipeSecurityError::from_call(Kind::QueryToken, level.error()));
  if (*level == ImpersonationLevel::Anonymous || *level == ImpersonationLevel::Identification) {
    return std::unexpected(PipeSecurityError{Kind::IdentificationOnly});
  }
  auto sid = (*token)->user_sid();
  if (!sid) return std::unexpected(PipeSecurityError::from_call(Kind::QueryToken, sid.error()));
  auto groups = (*token)->groups();
  if (!groups) return std::unexpected(PipeSecurityError::from_call(Kind::QueryToken, groups.error()));

  auto identity = std::make_shared<PipeClientIdentity>();
  identity->sid = std::move(*sid);
  identity->token = std::move(*token);
  identity->is_admin = holds_enabled_administrators(*groups);
  return SharedClientIdentity(std::move(identity));
}

platform::WinResult<std::uint32_t> token_session_id(const PipeClientIdentity& identity) {
  return identity.token->session_id();
}

}  // namespace vexa::service::platform_windows
