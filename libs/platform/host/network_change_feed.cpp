/*
 * Carries network changes between processes through a shared file: a recorder appends a one-byte
 * record, and a feed wakes on inotify and reads on from its own file position. start() acquires
 * every descriptor before the feed exists, so a failure there leaves no thread behind. The thread
 * then runs until the destructor signals the eventfd and joins it, or until poll fails.
 */
#include "libs/platform/host/network_change_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "libs/platform/host/errno_map.h"
#include "libs/runtime/log.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kLogTarget = "vexa::platform::host::network_changes";

}  // namespace

void record_network_change(const std::filesystem::path& root, NetworkChange change) {
  const auto path = root / kNetworkChangesFile;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  const char record = change == NetworkChange::Interface ? 'i' : 'a';
  if (!fd.valid() || ::write(fd.get(), &record, 1) != 1)
    log::warn(kLogTarget, "network change record failed: {}", std::strerror(errno));
}

WinResult<std::unique_ptr<NetworkChangeFeed>> NetworkChangeFeed::start(const std::filesystem::path& root,
                                                                       Listener listener) {
  const auto path = root / kNetworkChangesFile;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(win_error_from_errno(errno));
  UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.valid()) return std::unexpected(win_error_from_errno(errno));
  // Watching before the seek to the end leaves no gap: a record appended after the seek raises an
  // event.
  if (::inotify_add_watch(inotify.get(), path.c_str(), IN_MODIFY) < 0)
    return std::unexpected(win_error_from_errno(errno));
  // Only what is appended from now on is news.
  if (::lseek(file.get(), 0, SEEK_END) < 0) return std::unexpected(win_error_from_errno(errno));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.valid()) return std::unexpected(win_error_from_errno(errno));
  return std::unique_ptr<NetworkChangeFeed>(
      new NetworkChangeFeed(std::move(file), std::move(inotify), std::move(stop), std::move(listener)));
}

NetworkChangeFeed::NetworkChangeFeed(UniqueFd file, UniqueFd inotify, UniqueFd stop, Listener listener)
    : file_(std::move(file)), inotify_(std::move(inotify)), stop_(std::move(stop)), listener_(std::move(listener)) {
  thread_ = std::thread([this] { run(); });
}

NetworkChangeFeed::~NetworkChangeFeed() {
  // A nonzero eventfd counter is readable, which ends a poll that has no timeout. The join waits
  // for a listener call in progress, so the listener must not destroy the feed.
  const std::uint64_t one = 1;
  (void)::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void NetworkChangeFeed::run() {
  std::array<pollfd, 2> fds{pollfd{.fd = inotify_.get(), .events = POLLIN, .revents = 0},
                            pollfd{.fd = stop_.get(), .events = POLLIN, .revents = 0}};
  std::array<char, 4096> buffer{};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      log::warn(kLogTarget, "network change feed stopped: {}", std::strerror(errno));
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    // Events are drained before the file is read: a record appended after the drain raises a new
    // event, so the next poll returns at once. The descriptor is non-blocking, so the loop ends on
    // an empty queue.
    while (::read(inotify_.get(), buffer.data(), buffer.size()) > 0) {}
    for (;;) {
      const auto n = ::read(file_.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      // One wake may cover several records: "iai" gives Interface, Address, Interface in that
      // order.
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[static_cast<std::size_t>(i)] == 'i') listener_(NetworkChange::Interface);
        if (buffer[static_cast<std::size_t>(i)] == 'a') listener_(NetworkChange::Address);
      }
    }
  }
}

}  // namespace vexa::platform::host
