#include "libs/platform/host/faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

struct Fault {
  std::uint32_t code = 0;
  std::optional<std::uint32_t> count;  // nullopt: every call
  std::uint32_t skip = 0;
};

std::optional<Fault> parse(std::string_view text) {
  auto skip_space = [&] {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
      text.remove_prefix(1);
  };
  auto number = [&](int base) -> std::optional<std::uint32_t> {
    skip_space();
    std::uint32_t value = 0;
    if (base == 16) text.remove_prefix(2);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
  };
  skip_space();
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  auto code = number(hex ? 16 : 10);
  if (!code) return std::nullopt;
  Fault fault{*code, std::nullopt, 0};
  skip_space();
  if (text.empty()) return fault;
  if (text.front() == '*') {
    text.remove_prefix(1);
  } else {
    fault.count = number(10);
    if (!fault.count) return std::nullopt;
  }
  skip_space();
  if (!text.empty()) {
    auto skip = number(10);
    if (!skip) return std::nullopt;
    fault.skip = *skip;
  }
  return fault;
}

std::string format(const Fault& fault) {
  if (fault.skip != 0)
    return fault.count ? fmt::format("{} {} {}\n", fault.code, *fault.count, fault.skip)
                       : fmt::format("{} * {}\n", fault.code, fault.skip);
  return fault.count ? fmt::format("{} {}\n", fault.code, *fault.count) : fmt::format("{}\n", fault.code);
}

enum class Outcome { NoFault, Passed, Failed };

// Reads, and for a counted or skipping fault updates, one fault file under an exclusive lock.
Outcome take_from(const std::filesystem::path& file, WinError& error) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return Outcome::NoFault;
  if (::flock(fd.get(), LOCK_EX) != 0) return Outcome::NoFault;
  char buffer[64];
  const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
  if (n <= 0) return Outcome::NoFault;
  auto fault = parse(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!fault) return Outcome::NoFault;
  if (fault->count && *fault->count == 0) return Outcome::NoFault;
  Outcome outcome = Outcome::Failed;
  if (fault->skip > 0) {
    --fault->skip;
    outcome = Outcome::Passed;
  } else if (fault->count) {
    --*fault->count;
  } else {
    error = WinError{fault->code};
    return outcome;
  }
  // Rewritten in place rather than removed: the fault folder is shared by every account, and a
  // thread acting as a client may not delete another account's file there.
  const std::string text = format(*fault);
  if (::ftruncate(fd.get(), 0) == 0) (void)::pwrite(fd.get(), text.data(), text.size(), 0);
  error = WinError{fault->code};
  return outcome;
}

// The word of a hold file ("hold" or "hold-after"), empty for any other file or none.
std::string hold_word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word == kHoldBefore || word == kHoldAfter ? word : std::string();
}

// Waits while `file` exists, with "<file>.held" present meanwhile so that a test knows the call
// is parked there.
void hold_while_present(const std::filesystem::path& file) {
  const auto marker = std::filesystem::path(file.string() + ".held");
  { std::ofstream(marker) << ::getpid() << '\n'; }
  ::chmod(marker.c_str(), 0666);
  std::error_code ec;
  while (std::filesystem::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::unlink(marker.c_str());
}

}  // namespace

// The fault folder opened once it exists. The folder is made with the root and only ever emptied,
// never replaced, so the handle keeps naming it.
struct FaultTable::FolderHandle {
  std::mutex mu;
  UniqueFd fd;
  // What the folder held at a modification time: files (the exact checks follow), or none, which
  // is kept only when that time was well in the past, since a file added within the same clock
  // tick can leave the time unchanged.
  std::optional<timespec> seen_at;
  bool seen_empty = false;
  // While there is no folder: the root, and its modification time at a settled failed open
  // (making the folder changes it), so that most checks cost one status read of a held handle.
  UniqueFd root_fd;
  std::optional<timespec> root_seen_at;
};

namespace {

constexpr std::chrono::milliseconds kSettledChange{100};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::chrono::nanoseconds as_duration(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// True when the folder open as `fd` holds no entry.
bool folder_is_empty(int fd) {
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

}  // namespace

// Requires the handle's lock. False when the folder was missing at the last look and the root has
// not changed since.
bool FaultTable::open_folder() const {
  auto& h = *handle_;
  struct stat root {};
  bool root_known = false;
  if (!h.root_fd.valid()) h.root_fd = UniqueFd(::open(folder_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (h.root_fd.valid()) {
    root_known = ::fstat(h.root_fd.get(), &root) == 0 && root.st_nlink > 0;
    if (!root_known) h.root_fd = UniqueFd();  // removed: look it up again next time
  }
  if (root_known && h.root_seen_at && same_time(*h.root_seen_at, root.st_mtim)) return false;
  h.root_seen_at.reset();
  h.fd = UniqueFd(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (h.fd.valid()) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (root_known && as_duration(now) - as_duration(root.st_mtim) > kSettledChange) h.root_seen_at = root.st_mtim;
  return false;
}

bool FaultTable::folder_empty() const {
  std::lock_guard lock(handle_->mu);
  // No folder yet: no fault can be set in it.
  if (!handle_->fd.valid() && !open_folder()) return true;
  struct stat st {};
  if (::fstat(handle_->fd.get(), &st) != 0) return false;
  if (handle_->seen_at && same_time(*handle_->seen_at, st.st_mtim)) return handle_->seen_empty;
  handle_->seen_at.reset();
  const bool empty = folder_is_empty(handle_->fd.get());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (!empty || as_duration(now) - as_duration(st.st_mtim) > kSettledChange) {
    handle_->seen_at = st.st_mtim;
    handle_->seen_empty = empty;
  }
  return empty;
}

FaultTable::FaultTable(std::filesystem::path root)
    : folder_(std::move(root) / "faults"), handle_(std::make_shared<FolderHandle>()) {}

bool FaultTable::exists(const std::string& name) const {
  int fd = -1;
  {
    std::lock_guard lock(handle_->mu);
    if (!handle_->fd.valid()) (void)open_folder();
    fd = handle_->fd.get();
  }
  // No folder yet: no fault can be set in it.
  if (fd < 0) return false;
  return ::faccessat(fd, name.c_str(), F_OK, 0) == 0;
}

std::filesystem::path FaultTable::file_for(std::string_view facility, std::string_view op,
                                           std::string_view qualifier) const {
  return folder_ / file_name(facility, op, qualifier);
}

std::string FaultTable::file_name(std::string_view facility, std::string_view op, std::string_view qualifier) const {
  std::string name = fmt::format("{}.{}", facility, op);
  if (!qualifier.empty()) {
    name += '.';
    for (const char c : qualifier) {
      if (c == '%')
        name += "%25";
      else if (c == '/')
        name += "%2F";
      else
        name += c;
    }
  }
  return name;
}

std::optional<WinError> FaultTable::take(std::string_view facility, std::string_view op,
                                         std::string_view qualifier) const {
  if (qualifier.empty()) return take(facility, op, std::span<const std::string>{});
  const std::string one[] = {std::string(qualifier)};
  return take(facility, op, one);
}

std::optional<WinError> FaultTable::take(std::string_view facility, std::string_view op,
                                         std::span<const std::string> qualifiers) const {
  // Most calls meet no file at all: an empty folder answers them with one status read, and
  // otherwise one existence check each comes before any file is opened.
  if (folder_empty()) return std::nullopt;
  bool any = exists(file_name(facility, op, {}));
  for (std::size_t i = 0; !any && i < qualifiers.size(); ++i)
    any = !qualifiers[i].empty() && exists(file_name(facility, op, qualifiers[i]));
  if (!any) return std::nullopt;
  hold(facility, op, qualifiers, kHoldBefore);
  WinError error{};
  for (const auto& qualifier : qualifiers) {
    if (qualifier.empty()) continue;
    switch (take_from(file_for(facility, op, qualifier), error)) {
      case Outcome::Failed: return error;
      case Outcome::Passed: return std::nullopt;
      case Outcome::NoFault: break;
    }
  }
  if (take_from(file_for(facility, op, {}), error) == Outcome::Failed) return error;
  return std::nullopt;
}

void FaultTable::hold_after(std::string_view facility, std::string_view op, std::string_view qualifier) const {
  // Called once per act, most often with no fault set at all: then no file is opened.
  if (folder_empty()) return;
  if (qualifier.empty()) return hold(facility, op, {}, kHoldAfter);
  const std::string one[] = {std::string(qualifier)};
  hold(facility, op, one, kHoldAfter);
}

void FaultTable::hold(std::string_view facility, std::string_view op, std::span<const std::string> qualifiers,
                      std::string_view word) const {
  for (const auto& qualifier : qualifiers) {
    if (qualifier.empty()) continue;
    const auto file = file_for(facility, op, qualifier);
    if (hold_word(file) == word) return hold_while_present(file);
  }
  const auto file = file_for(facility, op, {});
  if (hold_word(file) == word) hold_while_present(file);
}

bool FaultTable::set_hold(std::string_view facility, std::string_view op, std::string_view word,
                          std::string_view qualifier) const {
  if (::mkdir(folder_.c_str(), 01777) == 0) ::chmod(folder_.c_str(), 01777);
  const auto file = file_for(facility, op, qualifier);
  const auto temp = folder_ / fmt::format(".tmp{}-{}", ::getpid(), ::gettid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << word << '\n';
    if (!out) return false;
  }
  ::chmod(temp.c_str(), 0666);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool FaultTable::set(std::string_view facility, std::string_view op, std::uint32_t code,
                     std::optional<std::uint32_t> count, std::string_view qualifier, std::uint32_t skip) const {
  // Every account's processes (and threads acting as a client) consume faults: the folder and
  // its files are open to all.
  if (::mkdir(folder_.c_str(), 01777) == 0) ::chmod(folder_.c_str(), 01777);
  const auto file = file_for(facility, op, qualifier);
  const std::string text = format(Fault{code, count, skip});
  // Written beside and renamed, so a reader never sees half a line.
  const auto temp = folder_ / fmt::format(".tmp{}-{}", ::getpid(), ::gettid());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  ::fchmod(fd.get(), 0666);
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fd = UniqueFd();
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void FaultTable::clear(std::string_view facility, std::string_view op, std::string_view qualifier) const {
  ::unlink(file_for(facility, op, qualifier).c_str());
}

void FaultTable::clear_all(std::string_view facility) const {
  const std::string prefix = fmt::format("{}.", facility);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec))
    if (entry.path().filename().string().starts_with(prefix)) ::unlink(entry.path().c_str());
}

}  // namespace vexa::platform::host
