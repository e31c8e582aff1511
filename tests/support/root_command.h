#pragma once
// A command line run against one host root (VEXA_HOST_ROOT set for it), as tests and benchmarks
// run the host's tools (sc.exe, reg.exe, vexa_host.exe): its exit code and its standard output
// and error together.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vexa::testing {

struct CommandRun {
  int exit_code;
  std::string output;
};

inline CommandRun run_on_root(const std::filesystem::path& root, const std::string& command) {
  const std::string line = "VEXA_HOST_ROOT='" + root.string() + "' " + command + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace vexa::testing
