#pragma once
// The token table of this machine: what Windows would find in the token of a process, keyed by
// the process's uid or pid, in "<root>/security/tokens", one record per line:
//   uid 1000 sid=S-1-5-21-...-2000 session=1 level=Identification groups=S-1-5-32-544:0x10,S-1-5-11:0x7
//   pid 4242 level=Anonymous
// Every field is optional. A pid record overrides its process's uid record field by field;
// `level` caps what the client asked for when it opened the pipe (to pose as a client that only
// allows identification). Missing fields take the defaults: the SID from the account
// (accounts.h), session 0 for LocalSystem and 1 for users, and groups: LocalSystem is an enabled
// Administrators member; users have Everyone, Users, Interactive and Authenticated Users.
// Faults of the token calls are set through faults.h ("token.*"). Thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/access_token.h"

namespace vexa::platform::host {

struct TokenRecord {
  std::string user_sid;                           // empty: the account's SID
  std::optional<std::vector<TokenGroup>> groups;  // nullopt: the defaults
  std::optional<ImpersonationLevel> impersonation_level;
  std::optional<std::uint32_t> session_id;
};

class TokenTable {
 public:
  explicit TokenTable(std::filesystem::path root);

  [[nodiscard]] std::optional<TokenRecord> find_uid(std::uint32_t uid) const;
  [[nodiscard]] std::optional<TokenRecord> find_pid(std::uint32_t pid) const;
  [[nodiscard]] std::optional<std::uint32_t> find_uid_by_sid(std::string_view sid) const;
  // Replaces the record of that uid or pid.
  void set_uid(std::uint32_t uid, const TokenRecord& record) const;
  void set_pid(std::uint32_t pid, const TokenRecord& record) const;

 private:
  struct Line {
    bool is_pid = false;
    std::uint32_t id = 0;
    TokenRecord record;
  };
  [[nodiscard]] std::vector<Line> read() const;
  void set(bool is_pid, std::uint32_t id, const TokenRecord& record) const;
  std::filesystem::path file_;
};

[[nodiscard]] std::string_view impersonation_level_name(ImpersonationLevel level);
[[nodiscard]] std::optional<ImpersonationLevel> parse_impersonation_level(std::string_view name);

}  // namespace vexa::platform::host
