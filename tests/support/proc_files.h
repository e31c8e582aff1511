#pragma once
// A file of /proc read whole, for tests and benchmarks that look at other processes. A process can
// end between the open and the read of its stat, cmdline or status file: the read then fails with
// ESRCH, which a stream read through istreambuf_iterator turns into an exception that ends the
// test program. Here it is what it is: the process has gone, and nothing (or what was read before)
// comes back.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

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

}  // namespace vexa
