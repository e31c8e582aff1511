/*
 * Waits on a set of eventfds with poll and claims a signalled one by reading its counter. The
 * factory makes the events, and the wait takes them back by a downcast, so it accepts only events
 * of this implementation. Poll merely hints that an event is set: the non-blocking read decides
 * which waiter gets it, and a waiter that loses the read polls again until its deadline.
 */
#include "libs/platform/host/host_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "libs/platform/host/errno_map.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

class HostEvent final : public Event {
 public:
  explicit HostEvent(UniqueFd fd) : fd_(std::move(fd)) {}

  WinResult<void> set() override {
    const std::uint64_t one = 1;
    // The kernel adds the value to the counter, so two sets before a wait leave 2, which one read
    // returns and zeroes: together they satisfy a single wait.
    if (::write(fd_.get(), &one, sizeof one) != sizeof one) return std::unexpected(win_error_from_errno(errno));
    return {};
  }
  WinResult<void> reset() override {
    (void)take();
    // Resetting an event that is not set makes the read fail with EAGAIN, which still counts as
    // success here.
    return {};
  }
  // Takes the signalled state; false when the event was not set (another waiter took it first).
  bool take() {
    std::uint64_t count = 0;
    return ::read(fd_.get(), &count, sizeof count) == sizeof count;
  }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

class HostEvents final : public Events {
 public:
  explicit HostEvents(std::filesystem::path root) : faults_(std::move(root)) {}

  WinResult<std::shared_ptr<Event>> create_auto_reset_event() override {
    if (auto fault = faults_.take("event", "create")) return std::unexpected(*fault);
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.valid()) return std::unexpected(win_error_from_errno(errno));
    return std::make_shared<HostEvent>(std::move(fd));
  }

  std::uint32_t wait_for_multiple_objects(std::span<const std::shared_ptr<Event>> events,
                                          std::uint32_t timeout_ms) override {
    if (events.empty() || events.size() > wait::kMaximumObjects) return wait::kFailed;
    std::vector<HostEvent*> own;
    std::vector<pollfd> fds;
    for (const auto& e : events) {
      auto* h = dynamic_cast<HostEvent*>(e.get());
      if (h == nullptr) return wait::kFailed;
      own.push_back(h);
      fds.push_back({.fd = h->fd(), .events = POLLIN, .revents = 0});
    }
    using clock = std::chrono::steady_clock;
    const bool forever = timeout_ms == wait::kInfinite;
    const auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int wait_ms = -1;
      if (!forever) {
        // Rounded up: with 0.4 ms left, poll waits 1 ms; rounding down to 0 would spin until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
        wait_ms = left > 0 ? static_cast<int>(left) : 0;
      }
      const int ready = ::poll(fds.data(), fds.size(), wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return wait::kFailed;
      }
      // When several events are set, the lowest index wins and the others stay set for a later
      // wait.
      for (std::size_t i = 0; i < fds.size(); ++i)
        if ((fds[i].revents & POLLIN) != 0 && own[i]->take()) return wait::kObject0 + static_cast<std::uint32_t>(i);
      if (ready == 0 && !forever && clock::now() >= until) return wait::kTimeout;
    }
  }

 private:
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<Events> make_host_events(const std::filesystem::path& root) {
  return std::make_shared<HostEvents>(root);
}

}  // namespace vexa::platform::host
