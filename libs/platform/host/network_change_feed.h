#pragma once
// The change notifications of the simulated IP stack. Every change of "<root>/network.db" appends
// one byte to "<root>/network.changes" ('i': an interface or route changed, 'a': a unicast address
// changed), whichever process made it; a feed follows that file with inotify from the moment it
// starts and reports each new record to its listener on its own thread, so every process that
// registered learns of every change. Route changes count as interface changes: a moved default
// route is what an interface appearing, connecting or changing its metric looks like here.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

#include "libs/platform/host/unique_fd.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {

inline constexpr const char* kNetworkChangesFile = "network.changes";

enum class NetworkChange : std::uint8_t { Interface, Address };

// Appends one record (best effort: a failed write is logged and the change stands).
void record_network_change(const std::filesystem::path& root, NetworkChange change);

class NetworkChangeFeed {
 public:
  using Listener = std::function<void(NetworkChange)>;

  // Starts following the file (created when missing); the listener runs on the feed's thread.
  [[nodiscard]] static WinResult<std::unique_ptr<NetworkChangeFeed>> start(const std::filesystem::path& root,
                                                                           Listener listener);
  ~NetworkChangeFeed();
  NetworkChangeFeed(const NetworkChangeFeed&) = delete;
  NetworkChangeFeed& operator=(const NetworkChangeFeed&) = delete;

 private:
  NetworkChangeFeed(UniqueFd file, UniqueFd inotify, UniqueFd stop, Listener listener);
  void run();

  UniqueFd file_;
  UniqueFd inotify_;
  UniqueFd stop_;
  Listener listener_;
  std::thread thread_;
};

}  // namespace vexa::platform::host
