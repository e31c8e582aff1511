/*
 * Lets a thread act as the client of a named pipe by changing the file-system ids that Linux keeps
 * per thread, and answers questions about that client from a token object. A token is assembled
 * once, in its constructor, from the pipe peer and the overrides in the token table. Taking a
 * token switches the identity first and then stores the token in a thread-local slot, which
 * open_thread_token reads and revert_to_self clears. The operations of both classes first ask the
 * fault table whether they must fail.
 */
#include "libs/platform/host/host_impersonation.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/token_table.h"

namespace vexa::platform::host {
namespace {

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// The token the calling thread acts with; null while it is itself.
thread_local std::shared_ptr<const HostAccessToken> t_current_token;

// setfsuid reports no error, it returns the previous id either way. Passing -1, which is no valid
// id, changes nothing and so reads the current id.
long raw_setfsuid(long uid) { return ::syscall(SYS_setfsuid, uid); }
long raw_setfsgid(long gid) { return ::syscall(SYS_setfsgid, gid); }

// Switches only this thread's file-system identity; false (and nothing changed) without privilege.
bool switch_identity(std::uint32_t uid, std::uint32_t gid, const std::vector<std::uint32_t>& groups) {
  std::vector<gid_t> list(groups.begin(), groups.end());
  // Goes first because setgroups is the one call here that reports failure: without the privilege
  // the function leaves before either id has moved.
  if (::syscall(SYS_setgroups, list.size(), list.data()) != 0) return false;
  raw_setfsgid(gid);
  raw_setfsuid(uid);
  // The two calls above can't report a refusal, so both ids are read back and compared.
  return raw_setfsuid(-1) == static_cast<long>(uid) && raw_setfsgid(-1) == static_cast<long>(gid);
}

std::vector<std::uint32_t> process_groups() {
  // Size 0 only asks for the count. A negative count, meaning failure, becomes an empty list.
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> list(static_cast<std::size_t>(std::max(n, 0)));
  if (n > 0) ::getgroups(n, list.data());
  return {list.begin(), list.end()};
}

// Back to the process's own identity (its effective ids; the fs ids follow them).
bool restore_identity() {
  raw_setfsuid(::geteuid());
  raw_setfsgid(::getegid());
  const auto groups = process_groups();
  std::vector<gid_t> list(groups.begin(), groups.end());
  ::syscall(SYS_setgroups, list.size(), list.data());
  return raw_setfsuid(-1) == static_cast<long>(::geteuid());
}

// True means the caller may record the token, not that the ids moved: below the Impersonation
// level they stay as they are.
bool apply(const HostAccessToken& token) {
  // An identification-level token names the client but cannot act as it.
  if (token.level() < ImpersonationLevel::Impersonation) return true;
  if (switch_identity(token.peer().uid, token.peer().gid, token.peer().groups)) return true;
  // One id may have moved and the other not, so both are put back before the failure is reported.
  restore_identity();
  return false;
}

// The groups a token has when the token table names none for its uid or pid.
std::vector<TokenGroup> default_groups(bool local_system) {
  constexpr std::uint32_t kOn = group_attr::kMandatory | group_attr::kEnabledByDefault | group_attr::kEnabled;
  if (local_system)
    return {{std::string(kAdministratorsSid), kOn | group_attr::kOwner},
            {std::string(kEveryoneSid), kOn},
            {std::string(kAuthenticatedUsersSid), kOn}};
  return {{std::string(kEveryoneSid), kOn},
          {std::string(kUsersSid), kOn},
          {std::string(kInteractiveSid), kOn},
          {std::string(kAuthenticatedUsersSid), kOn}};
}

}  // namespace

std::uint32_t current_fs_uid() { return static_cast<std::uint32_t>(raw_setfsuid(-1)); }

HostAccessToken::HostAccessToken(std::filesystem::path root, const PipePeer& peer)
    : faults_(root), peer_(peer), level_(peer.level) {
  const Accounts accounts(root);
  const TokenTable table(root);
  const bool local_system = peer.uid == accounts.local_system_uid();
  sid_ = accounts.sid_for_uid(peer.uid);
  groups_ = default_groups(local_system);
  session_id_ = local_system ? 0 : 1;
  // The pid's record is applied after the uid's, so it wins where both set a field. A field that a
  // record leaves out keeps its earlier value.
  for (const auto& record : {table.find_uid(peer.uid), table.find_pid(peer.pid)}) {
    if (!record) continue;
    if (!record->user_sid.empty()) sid_ = record->user_sid;
    if (record->groups) groups_ = *record->groups;
    if (record->session_id) session_id_ = *record->session_id;
    // A record can lower the level the client allowed but not raise it.
    if (record->impersonation_level) level_ = std::min(level_, *record->impersonation_level);
  }
}

WinResult<ImpersonationLevel> HostAccessToken::impersonation_level() const {
  if (auto fault = faults_.take("token", "query_level")) return std::unexpected(*fault);
  return level_;
}

WinResult<std::string> HostAccessToken::user_sid() const {
  if (auto fault = faults_.take("token", "query_user")) return std::unexpected(*fault);
  return sid_;
}

WinResult<std::vector<TokenGroup>> HostAccessToken::groups() const {
  if (auto fault = faults_.take("token", "query_groups")) return std::unexpected(*fault);
  return groups_;
}

WinResult<std::uint32_t> HostAccessToken::session_id() const {
  if (auto fault = faults_.take("token", "query_session")) return std::unexpected(*fault);
  return session_id_;
}

// faults_ is built from root_, not from the moved-from parameter; this relies on root_ being
// declared first.
HostImpersonation::HostImpersonation(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

WinResult<void> HostImpersonation::impersonate_pipe_client(PipeServer& pipe) {
  if (auto fault = faults_.take("token", "impersonate")) return std::unexpected(*fault);
  auto peer = pipe_peer(pipe);
  if (!peer) return std::unexpected(peer.error());
  auto token = std::make_shared<const HostAccessToken>(root_, *peer);
  if (!apply(*token)) return fail(win::kPrivilegeNotHeld);
  // Stored only after the switch worked, so a failed attempt leaves the earlier token in the slot.
  t_current_token = std::move(token);
  return {};
}

WinResult<std::shared_ptr<AccessToken>> HostImpersonation::open_process_token() {
  if (auto fault = faults_.take("token", "open_process")) return std::unexpected(*fault);
  // At Identification level the token can be queried, but set_thread_token refuses it.
  PipePeer self{static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getuid()),
                static_cast<std::uint32_t>(::getgid()), process_groups(), ImpersonationLevel::Identification};
  return std::shared_ptr<AccessToken>(std::make_shared<HostAccessToken>(root_, self));
}

WinResult<std::shared_ptr<AccessToken>> HostImpersonation::open_thread_token() {
  if (auto fault = faults_.take("token", "open")) return std::unexpected(*fault);
  if (!t_current_token) return fail(win::kNoToken);
  // Shares ownership with the thread's slot, so the caller's token stays valid after a revert.
  return std::const_pointer_cast<HostAccessToken>(t_current_token);
}

WinResult<void> HostImpersonation::set_thread_token(const AccessToken& token) {
  if (auto fault = faults_.take("token", "set")) return std::unexpected(*fault);
  const auto* host = dynamic_cast<const HostAccessToken*>(&token);
  if (host == nullptr) return fail(win::kInvalidHandle);
  if (host->level() < ImpersonationLevel::Impersonation) return fail(win::kBadImpersonationLevel);
  if (!apply(*host)) return fail(win::kPrivilegeNotHeld);
  // The slot gets its own copy, because the caller's token is a plain reference that may end
  // before the impersonation does.
  t_current_token = std::make_shared<const HostAccessToken>(*host);
  return {};
}

WinResult<void> HostImpersonation::revert_to_self() {
  if (auto fault = faults_.take("token", "revert")) return std::unexpected(*fault);
  // Cleared before the ids are restored, so open_thread_token reports no token even when the
  // restore fails.
  t_current_token.reset();
  if (!restore_identity()) return fail(win::kAccessDenied);
  return {};
}

std::unique_ptr<Impersonation> make_impersonation(const std::filesystem::path& root) {
  return std::make_unique<HostImpersonation>(root);
}

}  // namespace vexa::platform::host
