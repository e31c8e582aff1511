#pragma once
// A file of /proc read whole, for tests and benchmarks that look at other processes. A process can
// end between the open and the read of its stat, cmdline or status file: the read then fails with
// ESRCH, which a stream read through istreambuf_iterator turns into an exception that ends the
// test program. Here it is what it is: the process has gone, and nothing (or what was read before)
// comes back.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vexa {

inline std::string read_proc_file(const std::filesystem::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// utime + stime, in clock ticks, of a /proc stat file (a process's or one of its threads'); nothing
// once the process has gone. The fields are counted after the parenthesised command name, which
// may hold blanks and parentheses.
inline std::optional<std::uint64_t> stat_cpu_ticks(const std::filesystem::path& stat) {
  const std::string text = read_proc_file(stat);
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 13) return std::nullopt;
  return std::stoull(f[11]) + std::stoull(f[12]);
}

}  // namespace vexa
