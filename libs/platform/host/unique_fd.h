/*
 * Closes the file descriptor it holds when destroyed; a move leaves -1 in the source, and
 * assignment swaps with its by-value parameter, whose destructor then closes the old descriptor.
 */
#pragma once
// Owner of one Linux file descriptor.

#include <unistd.h>

#include <utility>

namespace vexa::platform::host {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace vexa::platform::host
