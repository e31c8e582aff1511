#pragma once
// A child this test forks and holds between its fork and its exec, so that the process table shows
// it with its parent's image and environment; `run` lets it exec `image` with VEXA_HOST_ROOT naming
// `root` and returns once the exec happened. Killed and reaped when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vexa::platform::host::testing {

class HeldChild {
 public:
  HeldChild(const std::filesystem::path& image, const std::filesystem::path& root)
      : image_(image.string()), arg0_(image.filename().string()), entry_("VEXA_HOST_ROOT=" + root.string()) {
    int go[2];
    int execed[2];
    if (::pipe(go) != 0 || ::pipe2(execed, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls here: the parent has threads.
      ::close(go[1]);
      ::close(execed[0]);
      char byte = 0;
      while (::read(go[0], &byte, 1) < 0) {}
      char seconds[] = "30";
      char* argv[] = {arg0_.data(), seconds, nullptr};
      char* env[] = {entry_.data(), nullptr};
      ::execve(image_.c_str(), argv, env);
      ::_exit(127);
    }
    ::close(go[0]);
    ::close(execed[1]);
    go_ = go[1];
    execed_ = execed[0];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  ~HeldChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    if (go_ >= 0) ::close(go_);
    if (execed_ >= 0) ::close(execed_);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Lets the child exec its program; true once it has (the close-on-exec pipe reads its end).
  bool run() {
    if (::write(go_, "g", 1) != 1) return false;
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(execed_, &byte, 1)) < 0) {}
    return got == 0;
  }

 private:
  std::string image_;
  std::string arg0_;
  std::string entry_;
  pid_t pid_ = -1;
  int go_ = -1;
  int execed_ = -1;
};

}  // namespace vexa::platform::host::testing
