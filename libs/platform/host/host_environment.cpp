#include "libs/platform/host/host_environment.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <openssl/rand.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Rewrites the file keeping every line whose key (the part before `separator`) is not `key`, then
// appends `replacement` when given.
bool rewrite_keyed_line(const fs::path& path, std::string_view key, char separator,
                        std::optional<std::string> replacement) {
  std::string out;
  for (const auto& line : lines_of(read_small_file(path).value_or(""))) {
    const auto cut = line.find(separator);
    if (iequals(std::string_view(line).substr(0, cut), key)) continue;
    out += line + "\n";
  }
  if (replacement) out += *replacement + "\n";
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out;
  return static_cast<bool>(file.flush());
}

struct Variable {
  std::string name;
  std::string value;
};

class HostSystemEnvironment final : public SystemEnvironment {
 public:
  HostSystemEnvironment(fs::path root, std::string user_name)
      : root_(std::move(root)), faults_(root_), user_name_(std::move(user_name)) {}

  std::uint32_t expand_environment_strings(std::u16string_view source, std::span<char16_t> buffer) override {
    if (faults_.take("environment", "expand")) return 0;
    const auto variables = current();
    const std::string text = utf16_to_utf8(source);
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t open = text.find('%', pos);
      if (open == std::string::npos) {
        out += text.substr(pos);
        break;
      }
      out += text.substr(pos, open - pos);
      const std::size_t close = text.find('%', open + 1);
      if (close == std::string::npos) {
        out += text.substr(open);
        break;
      }
      const std::string_view name = std::string_view(text).substr(open + 1, close - open - 1);
      const Variable* found = name.empty() ? nullptr : find(*variables, name);
      if (found != nullptr) {
        out += found->value;
        pos = close + 1;
      } else {
        // Not set: the "%" and the name stay, and the closing "%" may open the next reference.
        out += text.substr(open, close - open);
        pos = close;
      }
    }
    std::u16string expanded = utf8_to_utf16(out);
    const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
    if (buffer.size() >= needed) {
      std::copy(expanded.begin(), expanded.end(), buffer.begin());
      buffer[expanded.size()] = u'\0';
    }
    return needed;
  }

  std::optional<std::string> variable(std::string_view name) override {
    const auto variables = current();
    const Variable* found = find(*variables, name);
    if (found == nullptr) return std::nullopt;
    return found->value;
  }

  std::uint32_t ansi_code_page() override {
    const auto text = read_small_file(root_ / "code_page");
    if (!text) return kDefaultAnsiCodePage;
    try {
      const unsigned long value = std::stoul(*text);
      if (value > 0 && value <= 0xFFFF) return static_cast<std::uint32_t>(value);
    } catch (...) {}
    return kDefaultAnsiCodePage;
  }

  WinResult<std::string> decode_text(std::string_view encoding_label, std::span<const std::uint8_t> bytes) override {
    const std::string label(encoding_label);
    iconv_t cd = ::iconv_open("UTF-8", label.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::unexpected(WinError{win::kInvalidParameter});
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t in_left = bytes.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    const std::size_t r = ::iconv(cd, &in, &in_left, &dst, &out_left);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return std::unexpected(WinError{win::kNoUnicodeTranslation});
    out.resize(out.size() - out_left);
    return out;
  }

 private:
  static const Variable* find(const std::vector<Variable>& variables, std::string_view name) {
    const auto it =
        std::find_if(variables.begin(), variables.end(), [&](const Variable& v) { return iequals(v.name, name); });
    return it == variables.end() ? nullptr : &*it;
  }

  // What the environment file changes is kept while the file stays as it was (same identity, size and
  // modification time). A file modified in the last second is read again on every call: its timestamp
  // is coarse, so a second write of the same length could otherwise go unseen.
  struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };

  static FileStamp stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  std::shared_ptr<const std::vector<Variable>> current() const {
    const fs::path file = root_ / "environment";
    const FileStamp stamp = stamp_of(file);
    {
      std::lock_guard lock(cache_mutex_);
      if (cached_ && cached_stamp_ == stamp) return cached_;
    }
    auto variables = std::make_shared<const std::vector<Variable>>(read_variables(file));
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    constexpr std::int64_t kSettledNs = 1'000'000'000;
    const bool settled = !stamp.exists || now_ns - stamp.modified_ns > kSettledNs;
    if (settled && stamp_of(file) == stamp) {
      std::lock_guard lock(cache_mutex_);
      cached_ = variables;
      cached_stamp_ = stamp;
    }
    return variables;
  }

  std::vector<Variable> read_variables(const fs::path& file) const {
    const auto folder = [&](KnownFolder f) { return default_known_folder_path(f, user_name_).text(); };
    std::vector<Variable> out = {
        {"ALLUSERSPROFILE", folder(KnownFolder::ProgramData)},
        {"APPDATA", folder(KnownFolder::RoamingAppData)},
        {"LOCALAPPDATA", folder(KnownFolder::LocalAppData)},
        {"ProgramData", folder(KnownFolder::ProgramData)},
        {"ProgramFiles", folder(KnownFolder::ProgramFiles)},
        {"ProgramFiles(x86)", folder(KnownFolder::ProgramFilesX86)},
        {"ProgramW6432", folder(KnownFolder::ProgramFiles)},
        {"SystemDrive", "C:"},
        {"SystemRoot", folder(KnownFolder::Windows)},
        {"TEMP", folder(KnownFolder::Temp)},
        {"TMP", folder(KnownFolder::Temp)},
        {"USERNAME", user_name_},
        {"USERPROFILE", folder(KnownFolder::Profile)},
        {"windir", folder(KnownFolder::Windows)},
    };
    for (const auto& line : lines_of(read_small_file(file).value_or(""))) {
      const auto eq = line.find('=');
      const std::string name = line.substr(0, eq);
      std::erase_if(out, [&](const Variable& v) { return iequals(v.name, name); });
      if (eq != std::string::npos) out.push_back({name, line.substr(eq + 1)});
    }
    return out;
  }

  fs::path root_;
  FaultTable faults_;
  std::string user_name_;
  mutable std::mutex cache_mutex_;
  mutable std::shared_ptr<const std::vector<Variable>> cached_;
  mutable FileStamp cached_stamp_;
};

}  // namespace

std::unique_ptr<SystemEnvironment> make_system_environment(const fs::path& root, std::string user_name) {
  if (user_name.empty()) user_name = linux_user_name();
  return std::make_unique<HostSystemEnvironment>(root, std::move(user_name));
}

std::uint32_t logical_drive_mask(const fs::path& root) {
  std::uint32_t mask = 1u << (kLinuxDrive - 'A');
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "drives", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 1 || !std::isupper(static_cast<unsigned char>(name[0]))) continue;
    if (entry.is_directory(ec)) mask |= 1u << (name[0] - 'A');
  }
  return mask;
}

DriveType drive_type_of_letter(const fs::path& root, char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& line : lines_of(read_small_file(root / "drive_types").value_or(""))) {
    unsigned type = 0;
    char listed = 0;
    if (std::sscanf(line.c_str(), " %c %u", &listed, &type) == 2 &&
        std::toupper(static_cast<unsigned char>(listed)) == letter && type <= 6)
      return static_cast<DriveType>(type);
  }
  if (letter == kLinuxDrive) return DriveType::Remote;
  std::error_code ec;
  if (letter >= 'A' && letter <= 'Z' && fs::is_directory(root / "drives" / std::string(1, letter), ec))
    return DriveType::Fixed;
  return DriveType::NoRootDir;
}

bool set_environment_variable(const fs::path& root, std::string_view name, std::optional<std::string_view> value) {
  std::string line(name);
  if (value) line.append("=").append(*value);
  return rewrite_keyed_line(root / "environment", name, '=', std::move(line));
}

bool set_ansi_code_page(const fs::path& root, std::uint32_t code_page) {
  std::ofstream file(root / "code_page", std::ios::binary | std::ios::trunc);
  file << code_page << "\n";
  return static_cast<bool>(file.flush());
}

namespace {

char upper_letter(char letter) { return static_cast<char>(std::toupper(static_cast<unsigned char>(letter))); }

// The value of the line "<letter> <value>" of `file`, when there is one.
std::optional<std::string> letter_line_value(const fs::path& file, char letter) {
  for (const auto& line : lines_of(read_small_file(file).value_or(""))) {
    if (line.size() >= 2 && upper_letter(line[0]) == letter && line[1] == ' ') return line.substr(2);
  }
  return std::nullopt;
}

}  // namespace

std::string volume_label_of_letter(const fs::path& root, char letter) {
  return letter_line_value(root / "volume_labels", upper_letter(letter)).value_or("");
}

std::uint32_t volume_serial_of_letter(const fs::path& root, char letter) {
  letter = upper_letter(letter);
  if (auto text = letter_line_value(root / "volume_serials", letter)) {
    std::uint32_t serial = 0;
    if (std::sscanf(text->c_str(), "%8x", &serial) == 1) return serial;
  }
  std::uint32_t serial = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1)
    serial = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  (void)set_volume_serial(root, letter, serial);
  // Another process may have made the drive's serial at the same moment: the file decides.
  if (auto text = letter_line_value(root / "volume_serials", letter)) {
    std::uint32_t stored = 0;
    if (std::sscanf(text->c_str(), "%8x", &stored) == 1) return stored;
  }
  return serial;
}

std::optional<VolumeSpace> volume_space_of_letter(const fs::path& root, char letter) {
  auto text = letter_line_value(root / "volume_space", upper_letter(letter));
  if (!text) return std::nullopt;
  unsigned long long total = 0;
  unsigned long long free = 0;
  unsigned long long total_free = 0;
  const int read = std::sscanf(text->c_str(), "%llu %llu %llu", &total, &free, &total_free);
  if (read < 2) return std::nullopt;
  return VolumeSpace{total, free, read == 3 ? total_free : free};
}

bool set_volume_label(const fs::path& root, char letter, std::string_view label) {
  letter = upper_letter(letter);
  return rewrite_keyed_line(root / "volume_labels", std::string_view(&letter, 1), ' ',
                            fmt::format("{} {}", letter, label));
}

bool set_volume_serial(const fs::path& root, char letter, std::uint32_t serial) {
  letter = upper_letter(letter);
  return rewrite_keyed_line(root / "volume_serials", std::string_view(&letter, 1), ' ',
                            fmt::format("{} {:08X}", letter, serial));
}

bool set_volume_space(const fs::path& root, char letter, std::uint64_t total_bytes, std::uint64_t free_bytes,
                      std::optional<std::uint64_t> total_free_bytes) {
  letter = upper_letter(letter);
  return rewrite_keyed_line(
      root / "volume_space", std::string_view(&letter, 1), ' ',
      fmt::format("{} {} {} {}", letter, total_bytes, free_bytes, total_free_bytes.value_or(free_bytes)));
}

bool set_drive_type(const fs::path& root, char letter, DriveType type) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return rewrite_keyed_line(root / "drive_types", std::string_view(&letter, 1), ' ',
                            fmt::format("{} {}", letter, static_cast<unsigned>(type)));
}

}  // namespace vexa::platform::host
