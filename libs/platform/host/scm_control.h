#pragma once
// How a control reaches a running service: the service's dispatcher listens on a Unix stream
// socket <root>/scm/ctl-<pid>-<instance>.sock; the manager side connects, sends one request
// and reads the handler's answer. Only peers of the same uid (or root) are served.
//
// Request: control, event type, data length (u32 little-endian each), then the event data
// (at most 64 KiB). Answer: the handler's Windows error number (u32 little-endian).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "libs/platform/host/unique_fd.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {

inline constexpr std::size_t kMaxControlEventData = 64 * 1024;

struct ControlRequest {
  std::uint32_t control = 0;
  std::uint32_t event_type = 0;
  std::vector<std::uint8_t> event_data;
};

// Sends one control and waits for the answer. 109 (broken pipe) when nothing listens at
// `endpoint`, 1053 when the answer does not come within `timeout`.
[[nodiscard]] WinResult<std::uint32_t> send_control(const std::filesystem::path& endpoint,
                                                    const ControlRequest& request, std::chrono::milliseconds timeout);

// The dispatcher's end. `serve` answers requests one at a time with `handler` until `stop` is
// called (from any thread).
class ControlListener {
 public:
  [[nodiscard]] static WinResult<ControlListener> listen(const std::filesystem::path& endpoint);
  ControlListener(ControlListener&&) noexcept = default;
  ~ControlListener();

  void serve(const std::function<std::uint32_t(const ControlRequest&)>& handler);
  void stop();
  [[nodiscard]] const std::filesystem::path& endpoint() const { return endpoint_; }

 private:
  ControlListener(std::filesystem::path endpoint, UniqueFd socket, UniqueFd wake)
      : endpoint_(std::move(endpoint)), socket_(std::move(socket)), wake_(std::move(wake)) {}
  std::filesystem::path endpoint_;
  UniqueFd socket_;
  UniqueFd wake_;  // eventfd
};

}  // namespace vexa::platform::host
