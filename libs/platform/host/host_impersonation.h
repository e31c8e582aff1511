#pragma once
// Impersonation on this machine. A thread "takes a token" by switching its own file-system
// identity: setfsuid/setfsgid and setgroups through raw system calls, which change only the
// calling thread (the C library's wrappers would change every thread). Needs root (the service
// runs as LocalSystem, which is uid 0 by default); without the privilege, impersonate and
// set_thread_token fail with 1314 and nothing changes.
//
// A token is built from the pipe peer (pid, uid, gid, groups, the level the client allowed) and
// the token table (token_table.h), which can override each field for a uid or pid.
// The process's own token is built the same way from this process (uid, gid, groups).
// Fault names: token.{impersonate,open,open_process,set,revert,query_level,query_user,query_groups,
// query_session}.

#include <filesystem>
#include <memory>

#include "libs/platform/access_token.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_named_pipes.h"

namespace vexa::platform::host {

class HostAccessToken final : public AccessToken {
 public:
  HostAccessToken(std::filesystem::path root, const PipePeer& peer);

  WinResult<ImpersonationLevel> impersonation_level() const override;
  WinResult<std::string> user_sid() const override;
  WinResult<std::vector<TokenGroup>> groups() const override;
  WinResult<std::uint32_t> session_id() const override;

  [[nodiscard]] const PipePeer& peer() const { return peer_; }
  [[nodiscard]] ImpersonationLevel level() const { return level_; }

 private:
  FaultTable faults_;
  PipePeer peer_;
  ImpersonationLevel level_;
  std::string sid_;
  std::vector<TokenGroup> groups_;
  std::uint32_t session_id_;
};

class HostImpersonation final : public Impersonation {
 public:
  explicit HostImpersonation(std::filesystem::path root);

  WinResult<void> impersonate_pipe_client(PipeServer& pipe) override;
  WinResult<std::shared_ptr<AccessToken>> open_process_token() override;
  WinResult<std::shared_ptr<AccessToken>> open_thread_token() override;
  WinResult<void> set_thread_token(const AccessToken& token) override;
  WinResult<void> revert_to_self() override;

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

[[nodiscard]] std::unique_ptr<Impersonation> make_impersonation(const std::filesystem::path& root);

// The calling thread's file-system uid (its impersonated identity, or the process's).
[[nodiscard]] std::uint32_t current_fs_uid();

}  // namespace vexa::platform::host
