// explorer.exe: the stand-in for the Windows shell's process. It records its start, one line
// "<pid>" appended to "<root>/shell/explorer.log", and then runs until it is ended (taskkill) or
// its host root is removed, so that programs find a live explorer.exe in the process list. It
// takes no arguments and prints nothing.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/host/host_root.h"

namespace host = vexa::platform::host;

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    fmt::print("explorer.exe: records its process id in <root>/shell/explorer.log and runs until ended\n");
    return 0;
  }
  // A long-lived process must not hold its starter's output (a test runner's pipe) open.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
  }
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(root / "shell", ec);
  const std::string line = fmt::format("{}\n", ::getpid());
  const int fd = ::open((root / "shell" / "explorer.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  // The shell of a session lives as long as the session; here, as long as its host root.
  while (host::host_root_exists(root)) std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
