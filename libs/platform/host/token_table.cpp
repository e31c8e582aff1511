/*
 * Keeps token records as lines of text in one file and turns them back into records. Nothing is
 * cached: each lookup parses the file again through read(), so a record written by another process
 * is seen at the next call. The setters go through set(), which reads the whole table, swaps one
 * record and puts a new file in place. format_record() and read() are two halves of one format and
 * have to change together.
 */
#include "libs/platform/host/token_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

// The whole text must be a number that fits T: "0x10" gives 16 and "16" gives 16, while "", "0x",
// "12a" and, for an unsigned T, "-1" give nullopt.
template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Each field brings its own leading space, so the result is appended straight after the id. read()
// splits at whitespace, so a value has to be a single word.
std::string format_record(const TokenRecord& record) {
  std::string out;
  if (!record.user_sid.empty()) out += fmt::format(" sid={}", record.user_sid);
  if (record.session_id) out += fmt::format(" session={}", *record.session_id);
  if (record.impersonation_level)
    out += fmt::format(" level={}", impersonation_level_name(*record.impersonation_level));
  // An empty list still writes "groups=", which reads back as an empty list and not as nullopt,
  // the mark for defaults.
  if (record.groups) {
    out += " groups=";
    for (std::size_t i = 0; i < record.groups->size(); ++i) {
      if (i > 0) out += ',';
      out += fmt::format("{}:0x{:x}", (*record.groups)[i].sid, (*record.groups)[i].attributes);
    }
  }
  return out;
}

}  // namespace

std::string_view impersonation_level_name(ImpersonationLevel level) {
  switch (level) {
    case ImpersonationLevel::Anonymous: return "Anonymous";
    case ImpersonationLevel::Identification: return "Identification";
    case ImpersonationLevel::Impersonation: return "Impersonation";
    case ImpersonationLevel::Delegation: return "Delegation";
  }
  return "Anonymous";
}

// Compares with the names used for writing, so both directions agree; case matters.
std::optional<ImpersonationLevel> parse_impersonation_level(std::string_view name) {
  for (auto level : {ImpersonationLevel::Anonymous, ImpersonationLevel::Identification,
                     ImpersonationLevel::Impersonation, ImpersonationLevel::Delegation})
    if (name == impersonation_level_name(level)) return level;
  return std::nullopt;
}

TokenTable::TokenTable(std::filesystem::path root) : file_(std::move(root) / "security" / "tokens") {}

std::vector<TokenTable::Line> TokenTable::read() const {
  std::vector<Line> lines;
  // Most roots hold no table, and it is read for every owner a file's metadata names: a missing
  // file is answered by one look-up of its name, without setting up a stream.
  if (::access(file_.c_str(), F_OK) != 0) return lines;
  std::ifstream in(file_);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    std::string kind, id_text, field;
    if (!(words >> kind >> id_text) || (kind != "uid" && kind != "pid")) continue;
    auto id = number<std::uint32_t>(id_text);
    if (!id) continue;
    Line line{kind == "pid", *id, {}};
    while (words >> field) {
      const auto eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string_view key(field.data(), eq);
      const std::string_view value = std::string_view(field).substr(eq + 1);
      if (key == "sid") {
        line.record.user_sid = value;
      } else if (key == "session") {
        // An unreadable number leaves nullopt, the same as a missing field.
        line.record.session_id = number<std::uint32_t>(value);
      } else if (key == "level") {
        line.record.impersonation_level = parse_impersonation_level(value);
      } else if (key == "groups") {
        std::vector<TokenGroup> groups;
        std::string_view rest = value;
        while (!rest.empty()) {
          const auto comma = rest.find(',');
          const auto item = rest.substr(0, comma);
          // The rest moves on before the item is checked, so the `continue` below cannot loop on
          // the same item.
          rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
          // The last colon splits the item: "S-1-5-32-544:0x10" becomes that SID with attributes
          // 16. Unreadable attributes count as 0.
          const auto colon = item.rfind(':');
          if (colon == std::string_view::npos) continue;
          auto attributes = number<std::uint32_t>(item.substr(colon + 1));
          groups.push_back({std::string(item.substr(0, colon)), attributes.value_or(0)});
        }
        line.record.groups = std::move(groups);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<TokenRecord> TokenTable::find_uid(std::uint32_t uid) const {
  // The first matching line wins. The record can be moved out because read() returned a fresh
  // vector.
  for (auto& line : read())
    if (!line.is_pid && line.id == uid) return std::move(line.record);
  return std::nullopt;
}

std::optional<TokenRecord> TokenTable::find_pid(std::uint32_t pid) const {
  for (auto& line : read())
    if (line.is_pid && line.id == pid) return std::move(line.record);
  return std::nullopt;
}

// Finds only SIDs written in a uid line; a SID that comes from the account's defaults is not in
// the table.
std::optional<std::uint32_t> TokenTable::find_uid_by_sid(std::string_view sid) const {
  for (const auto& line : read())
    if (!line.is_pid && line.record.user_sid == sid) return line.id;
  return std::nullopt;
}

void TokenTable::set_uid(std::uint32_t uid, const TokenRecord& record) const { set(false, uid, record); }
void TokenTable::set_pid(std::uint32_t pid, const TokenRecord& record) const { set(true, pid, record); }

// The lock is taken before read(), so two writers cannot both start from the same old table and
// lose a record. It sits on a separate file because the rename replaces the table file itself.
void TokenTable::set(bool is_pid, std::uint32_t id, const TokenRecord& record) const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // One writer at a time; readers see the old or the new file thanks to the rename.
  UniqueFd lock(::open((file_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.valid()) (void)::flock(lock.get(), LOCK_EX);
  std::string text;
  for (const auto& line : read()) {
    // Kind and id must both match: setting uid 1000 drops the old "uid 1000" line but keeps "pid
    // 1000". The new record replaces the old one whole, without merging fields, and goes last.
    if (line.is_pid == is_pid && line.id == id) continue;
    text += fmt::format("{} {}{}\n", line.is_pid ? "pid" : "uid", line.id, format_record(line.record));
  }
  text += fmt::format("{} {}{}\n", is_pid ? "pid" : "uid", id, format_record(record));
  const auto temp = file_.string() + fmt::format(".tmp{}", ::getpid());
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the rename.
  std::ofstream(temp, std::ios::trunc) << text;
  std::filesystem::rename(temp, file_, ec);
}

}  // namespace vexa::platform::host
