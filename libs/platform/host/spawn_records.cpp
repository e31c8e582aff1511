#include "libs/platform/host/spawn_records.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include <fmt/core.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

std::filesystem::path record_file(const std::filesystem::path& root, std::uint32_t pid) {
  return root / "spawned" / std::to_string(pid);
}

}  // namespace

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

void record_spawn(const std::filesystem::path& root, std::uint32_t pid, const SpawnRecord& record) {
  std::error_code ec;
  std::filesystem::create_directories(root / "spawned", ec);
  const auto file = record_file(root, pid);
  // Written aside and renamed, so a reader sees a whole record or the one it replaces.
  auto temporary = file;
  temporary += fmt::format(".{}.tmp", ::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << record.spawned_ns << ' ' << record.start_ticks << ' ' << record.parent_pid << '\n' << record.image << '\n';
    if (!out.flush()) return;
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) std::filesystem::remove(temporary, ec);
}

void record_reaped(const std::filesystem::path& root, std::uint32_t pid, std::optional<std::uint32_t> held_exit_code) {
  std::ofstream out(record_file(root, pid), std::ios::app);
  if (!out) return;
  out << monotonic_ns() << '\n';
  if (held_exit_code) out << "held " << *held_exit_code << '\n';
}

void record_handle_closed(const std::filesystem::path& root, std::uint32_t pid) {
  std::ofstream out(record_file(root, pid), std::ios::app);
  if (out) out << "closed\n";
}

namespace {

std::optional<SpawnRecord> read_record(const std::filesystem::path& root, std::uint32_t pid) {
  // Most looks find no record (a process some other program started): that answer costs one
  // failed open, with no stream set up and no path built on the heap.
  char name[PATH_MAX];
  const auto formatted = fmt::format_to_n(name, sizeof name - 1, "{}/spawned/{}", root.native(), pid);
  if (formatted.size >= sizeof name) return std::nullopt;
  *formatted.out = '\0';
  const UniqueFd file(::open(name, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::istringstream in(std::move(text));
  SpawnRecord record;
  if (!(in >> record.spawned_ns >> record.start_ticks >> record.parent_pid)) return std::nullopt;
  in.ignore(1);
  if (!std::getline(in, record.image) || record.image.empty()) return std::nullopt;
  if (std::uint64_t reaped = 0; in >> reaped) record.reaped_ns = reaped;
  for (std::string word; in >> word;) {
    if (std::uint32_t code = 0; word == "held" && in >> code) {
      record.held_exit_code = code;
    } else if (word == "closed") {
      record.held_exit_code.reset();
    }
  }
  return record;
}

}  // namespace

std::optional<SpawnRecord> find_spawn(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t exec_ns) {
  auto record = read_record(root, pid);
  if (!record) return std::nullopt;
  if (exec_ns < record->spawned_ns || (record->reaped_ns && exec_ns > *record->reaped_ns)) return std::nullopt;
  return record;
}

std::optional<SpawnRecord> find_held_ended(const std::filesystem::path& root, std::uint32_t pid) {
  auto record = read_record(root, pid);
  if (!record || !record->reaped_ns || !record->held_exit_code) return std::nullopt;
  // A starter that has itself ended closed its handles with it.
  if (::kill(static_cast<pid_t>(record->parent_pid), 0) != 0 && errno != EPERM) return std::nullopt;
  return record;
}

namespace {

struct SeenStarts {
  struct Entry {
    std::int64_t start_ticks = 0;
    std::string image;
  };
  std::mutex mu;
  std::unordered_map<std::uint32_t, Entry> by_pid;  // guarded by mu
  std::deque<std::uint32_t> order;                  // guarded by mu; oldest first, one per entry
};

SeenStarts& seen_starts() {
  static SeenStarts table;
  return table;
}

}  // namespace

void remember_seen_start(std::uint32_t pid, std::int64_t start_ticks, std::string image) {
  auto& table = seen_starts();
  std::lock_guard lock(table.mu);
  auto [it, added] = table.by_pid.try_emplace(pid);
  it->second = {start_ticks, std::move(image)};
  if (!added) return;
  table.order.push_back(pid);
  if (table.order.size() > kSeenStartLimit) {
    table.by_pid.erase(table.order.front());
    table.order.pop_front();
  }
}

std::optional<std::string> seen_start_image(std::uint32_t pid, std::int64_t start_ticks) {
  auto& table = seen_starts();
  std::lock_guard lock(table.mu);
  auto it = table.by_pid.find(pid);
  if (it == table.by_pid.end() || it->second.start_ticks != start_ticks) return std::nullopt;
  return it->second.image;
}

}  // namespace vexa::platform::host
