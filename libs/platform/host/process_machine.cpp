#include "libs/platform/host/process_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

// An environment larger than this is read no further (the kernel allows a few MiB).
constexpr std::size_t kEnvironmentLimit = 1 << 20;
// Answers kept for at most this many processes; all are dropped when it is reached (each is read
// again once, at its next look).
constexpr std::size_t kKeptLimit = 32768;

// The start time of a process kept since an exec, whose start was not read.
constexpr std::int64_t kUnknownStart = -1;

struct Kept {
  std::int64_t start_ticks = 0;
  std::optional<std::string> root;  // nullopt: unreadable
  bool kernel_thread = false;
  std::uint64_t vouched_in = 0;  // the vouching epoch it was kept in; 0: none
};

std::mutex kept_mu;
// Guarded by kept_mu: how many feeds vouch now, and the epoch whose answers are vouched for (a
// new one begins whenever what was kept before may have missed an event).
int vouching_feeds = 0;
std::uint64_t vouching_epoch = 1;
// Guarded by kept_mu: how many ends the feeds have told of. An answer read while one was told may
// be of a process that ended meanwhile, whose id another can take: it is kept, but not vouched for.
std::uint64_t ends_told = 0;

std::unordered_map<std::uint32_t, Kept>& kept() {
  static auto* map = new std::unordered_map<std::uint32_t, Kept>();
  return *map;
}

std::uint64_t vouched_now_locked() { return vouching_feeds > 0 ? vouching_epoch : 0; }

// Keeps what was read of `pid` since `ends_before` (ends_told then).
void keep_locked(std::uint32_t pid, Kept kept_answer, std::uint64_t ends_before) {
  if (kept().size() >= kKeptLimit) kept().clear();
  kept_answer.vouched_in = ends_told == ends_before ? vouched_now_locked() : 0;
  kept()[pid] = std::move(kept_answer);
}

std::string normal_form(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> kept_root(std::uint32_t pid, std::int64_t start_ticks) {
  std::uint64_t ends_before = 0;
  {
    std::lock_guard lock(kept_mu);
    if (auto it = kept().find(pid); it != kept().end() && it->second.start_ticks == start_ticks) return it->second.root;
    ends_before = ends_told;
  }
  auto root = read_process_root(pid);
  std::lock_guard lock(kept_mu);
  keep_locked(pid, Kept{start_ticks, root}, ends_before);
  return root;
}

}  // namespace

std::optional<std::string> read_process_root(std::uint32_t pid) {
  char path[40];
  const auto formatted = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/environ", pid);
  *formatted.out = '\0';
  const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  // The environment is scanned as it is read, a buffer at a time, without keeping what was read:
  // only an entry that runs over the end of a buffer is carried into the next one. Most are read
  // whole by the first read.
  constexpr std::string_view kName = "VEXA_HOST_ROOT=";
  char buffer[16384];
  std::string carried;  // the start of an entry the last buffer ended in
  std::size_t total = 0;
  while (total < kEnvironmentLimit) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    std::string_view rest(buffer, static_cast<std::size_t>(got));
    if (!carried.empty()) {
      const auto end = rest.find('\0');
      carried.append(rest.substr(0, end));
      if (end == std::string_view::npos) {
        if (static_cast<std::size_t>(got) < sizeof buffer) break;
        continue;
      }
      if (std::string_view(carried).starts_with(kName)) return carried.substr(kName.size());
      carried.clear();
      rest.remove_prefix(end + 1);
    }
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      if (end == std::string_view::npos) {
        // Cut by the buffer's end, unless the environment ends here without its terminator.
        carried.assign(rest);
        break;
      }
      const std::string_view entry = rest.substr(0, end);
      if (entry.starts_with(kName)) return std::string(entry.substr(kName.size()));
      rest.remove_prefix(end + 1);
    }
    // The kernel fills a read as far as the environment goes: a short one reached its end.
    if (static_cast<std::size_t>(got) < sizeof buffer) break;
  }
  if (total == 0) return std::nullopt;
  if (std::string_view(carried).starts_with(kName)) return carried.substr(kName.size());
  return std::string();
}

ProcessMachine::ProcessMachine(const std::filesystem::path& root)
    : root_(normal_form(root)), is_default_(root_ == normal_form(default_host_root())) {}

bool ProcessMachine::named_by(std::string_view root_value) const {
  if (root_value.empty()) return is_default_;
  // Most name the root as it was given (its normal form, or that with a trailing separator).
  std::string_view plain = root_value;
  while (plain.size() > 1 && plain.back() == '/') plain.remove_suffix(1);
  if (plain == root_) return true;
  return normal_form(std::filesystem::path(root_value)) == root_;
}

std::optional<bool> ProcessMachine::owns(std::uint32_t pid, std::int64_t start_ticks) const {
  auto root = kept_root(pid, start_ticks);
  if (!root) return std::nullopt;
  return named_by(*root);
}

std::optional<bool> ProcessMachine::owns_now(std::uint32_t pid) const {
  std::uint64_t ends_before = 0;
  {
    // What was kept no longer answers while the environment is read (no start time matches, and
    // it is not vouched for); its entry is written over afterwards rather than made again.
    std::lock_guard lock(kept_mu);
    if (auto it = kept().find(pid); it != kept().end()) {
      it->second.start_ticks = kUnknownStart;
      it->second.vouched_in = 0;
    }
    ends_before = ends_told;
  }
  auto root = read_process_root(pid);
  if (!root) {
    std::lock_guard lock(kept_mu);
    kept().erase(pid);
    return std::nullopt;
  }
  const bool named = named_by(*root);
  {
    // Its start time is not known here: `owns` reads it again, but `kept_as_foreign` can use it.
    std::lock_guard lock(kept_mu);
    keep_locked(pid, Kept{kUnknownStart, std::move(root)}, ends_before);
  }
  return named;
}

bool ProcessMachine::kept_as_foreign(std::uint32_t pid) const {
  std::lock_guard lock(kept_mu);
  if (vouching_feeds == 0) return false;
  const auto it = kept().find(pid);
  if (it == kept().end() || it->second.vouched_in != vouching_epoch) return false;
  return it->second.kernel_thread || (it->second.root && !named_by(*it->second.root));
}

void ProcessMachine::keep_kernel_thread(std::uint32_t pid, std::int64_t start_ticks, std::uint64_t ends_before) {
  std::lock_guard lock(kept_mu);
  keep_locked(pid, Kept{start_ticks, std::nullopt, true}, ends_before);
}

std::uint64_t ProcessMachine::ends_seen() {
  std::lock_guard lock(kept_mu);
  return ends_told;
}

ProcessMachine::Vouch::Vouch() {
  std::lock_guard lock(kept_mu);
  ++vouching_feeds;
  // What was kept before this feed listened may have missed an exec or an end.
  ++vouching_epoch;
}

ProcessMachine::Vouch::~Vouch() {
  if (!held_) return;
  std::lock_guard lock(kept_mu);
  --vouching_feeds;
  ++vouching_epoch;
}

ProcessMachine::Vouch::Vouch(Vouch&& other) noexcept : held_(std::exchange(other.held_, false)) {}

void ProcessMachine::Vouch::forget(std::uint32_t pid) const {
  std::lock_guard lock(kept_mu);
  kept().erase(pid);
  ++ends_told;
}

void ProcessMachine::Vouch::lost() const {
  std::lock_guard lock(kept_mu);
  ++vouching_epoch;
  ++ends_told;  // an end may be among the events lost
}

}  // namespace vexa::platform::host
