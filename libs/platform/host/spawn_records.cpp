#include "libs/platform/host/spawn_records.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/core.h>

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

void record_reaped(const std::filesystem::path& root, std::uint32_t pid) {
  std::ofstream out(record_file(root, pid), std::ios::app);
  if (out) out << monotonic_ns() << '\n';
}

std::optional<SpawnRecord> find_spawn(const std::filesystem::path& root, std::uint32_t pid, std::uint64_t exec_ns) {
  std::ifstream in(record_file(root, pid));
  SpawnRecord record;
  if (!(in >> record.spawned_ns >> record.start_ticks >> record.parent_pid)) return std::nullopt;
  in.ignore(1);
  if (!std::getline(in, record.image) || record.image.empty()) return std::nullopt;
  if (std::uint64_t reaped = 0; in >> reaped) record.reaped_ns = reaped;
  if (exec_ns < record.spawned_ns || (record.reaped_ns && exec_ns > *record.reaped_ns)) return std::nullopt;
  return record;
}

}  // namespace vexa::platform::host
