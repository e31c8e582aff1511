#pragma once
// Windows accounts on this machine. A Linux uid stands for one Windows account: the uid set in
// "<root>/security/local_system_uid" (0 when the file is missing) stands for LocalSystem
// (S-1-5-18); every other uid is a local user "S-1-5-21-<machine>-<1000 + uid>", unless the token
// table (token_table.h) gives it another SID. Thread-safe; reads the root on every call so that a
// test can change it while processes run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/access_token.h"

namespace vexa::platform::host {

inline constexpr std::string_view kLocalSystemSid = well_known_sid::kLocalSystem;
inline constexpr std::string_view kAdministratorsSid = well_known_sid::kBuiltinAdministrators;
inline constexpr std::string_view kUsersSid = well_known_sid::kBuiltinUsers;
inline constexpr std::string_view kInteractiveSid = well_known_sid::kInteractive;
inline constexpr std::string_view kAuthenticatedUsersSid = well_known_sid::kAuthenticatedUsers;
inline constexpr std::string_view kEveryoneSid = well_known_sid::kEveryone;
inline constexpr std::string_view kMachineSidPrefix = "S-1-5-21-3457937927-2839227994-823803824-";

class Accounts {
 public:
  explicit Accounts(std::filesystem::path root);

  [[nodiscard]] std::uint32_t local_system_uid() const;
  void set_local_system_uid(std::uint32_t uid) const;

  [[nodiscard]] std::string sid_for_uid(std::uint32_t uid) const;
  [[nodiscard]] std::optional<std::uint32_t> uid_for_sid(std::string_view sid) const;

 private:
  std::filesystem::path root_;
};

// The SID of the account this process runs as (its effective uid), by the rules above: the hive
// of HKEY_CURRENT_USER, the owner of the pipes it creates.
[[nodiscard]] std::string current_user_sid(const std::filesystem::path& root);

// The name of the Linux user running this process (real uid): the <name> of C:\Users\<name>.
[[nodiscard]] std::string linux_user_name();

}  // namespace vexa::platform::host
