#pragma once
// Waits and process look-ups shared by the overlay program's end-to-end tests.

#include <sys/types.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vexa::e2e {

// Waits until `ready` holds, checking every 10 ms, at most `limit`.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds{20}) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return ready();
}

// The live processes that run `program` (a zombie runs nothing: its image link is gone).
inline std::vector<pid_t> processes_running(const std::filesystem::path& program) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    std::error_code link_ec;
    const auto image = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && image == program) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

}  // namespace vexa::e2e
