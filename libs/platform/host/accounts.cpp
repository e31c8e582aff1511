#include "libs/platform/host/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/token_table.h"

namespace vexa::platform::host {

Accounts::Accounts(std::filesystem::path root) : root_(std::move(root)) {}

std::uint32_t Accounts::local_system_uid() const {
  const auto file = root_ / "security" / "local_system_uid";
  // Usually not set: a missing file is answered without setting up a stream.
  if (::access(file.c_str(), F_OK) != 0) return 0;
  std::ifstream in(file);
  std::uint32_t uid = 0;
  if (in && (in >> uid)) return uid;
  return 0;
}

void Accounts::set_local_system_uid(std::uint32_t uid) const {
  std::error_code ec;
  std::filesystem::create_directories(root_ / "security", ec);
  std::ofstream(root_ / "security" / "local_system_uid") << uid << "\n";
}

std::string Accounts::sid_for_uid(std::uint32_t uid) const {
  if (auto record = TokenTable(root_).find_uid(uid); record && !record->user_sid.empty()) return record->user_sid;
  if (uid == local_system_uid()) return std::string(kLocalSystemSid);
  return fmt::format("{}{}", kMachineSidPrefix, 1000ull + uid);
}

std::optional<std::uint32_t> Accounts::uid_for_sid(std::string_view sid) const {
  if (auto uid = TokenTable(root_).find_uid_by_sid(sid)) return uid;
  if (sid == kLocalSystemSid) return local_system_uid();
  if (!sid.starts_with(kMachineSidPrefix)) return std::nullopt;
  const auto rid_text = sid.substr(kMachineSidPrefix.size());
  std::uint64_t rid = 0;
  auto [end, ec] = std::from_chars(rid_text.data(), rid_text.data() + rid_text.size(), rid);
  if (ec != std::errc{} || end != rid_text.data() + rid_text.size() || rid < 1000) return std::nullopt;
  return static_cast<std::uint32_t>(rid - 1000);
}

std::string current_user_sid(const std::filesystem::path& root) { return Accounts(root).sid_for_uid(::geteuid()); }

std::string linux_user_name() {
  const uid_t uid = ::getuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0')
    return found->pw_name;
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  return fmt::format("user{}", uid);
}

}  // namespace vexa::platform::host
