#pragma once
// Event tracing on this machine: real-time sessions kept in this process, with a marker per
// session name in <root>/etw_sessions so that a session left by an earlier run (or another
// program) is seen as existing (183) and can be stopped by name, as on Windows where sessions
// outlive the program that started them. Stopping a session by name from elsewhere removes the
// marker; the owner's session then ends and its consumers' ProcessTrace returns.
//
// Enabling Microsoft-Windows-Kernel-Process with the process keyword starts a poller over /proc
// for the session: each pass compares the running processes (pid and start time; a zombie counts
// as ended) with the previous pass and queues the same start (id 1, version 3) and stop (id 2,
// version 2) records the kernel provider writes. Processes running when the provider was enabled
// produce no start record. Sequence numbers are (start ticks since boot << 22) | pid, unique per
// boot; creation times are those the process facility reports; image names are Windows paths
// (drives under the root map to their letters, everything else to Z:). At most 4096 records wait
// for a consumer; more are counted as lost.
//
// Fault names: etw.{start,query,stop,enable,open,process}.

#include <chrono>
#include <filesystem>
#include <memory>

#include "libs/platform/process_events.h"

namespace vexa::platform::host {

inline constexpr std::chrono::milliseconds kProcessPollInterval{50};

class HostEventTracing final : public EventTracing {
 public:
  explicit HostEventTracing(std::filesystem::path root, std::chrono::milliseconds poll_interval = kProcessPollInterval);
  ~HostEventTracing() override;
  HostEventTracing(const HostEventTracing&) = delete;
  HostEventTracing& operator=(const HostEventTracing&) = delete;

  std::uint32_t start_trace(std::uint64_t& session, std::u16string_view name,
                            std::span<std::uint8_t> properties) override;
  std::uint32_t control_trace(std::uint64_t session, std::u16string_view name, std::span<std::uint8_t> properties,
                              std::uint32_t control_code) override;
  std::uint32_t enable_trace_ex2(std::uint64_t session, const Guid& provider, std::uint32_t control_code,
                                 std::uint8_t level, std::uint64_t match_any_keyword, std::uint64_t match_all_keyword,
                                 std::uint32_t timeout_ms) override;
  std::uint64_t open_trace(TraceLogFile& log_file, std::uint32_t& last_error) override;
  std::uint32_t process_trace(std::uint64_t trace) override;
  std::uint32_t close_trace(std::uint64_t trace) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

[[nodiscard]] std::unique_ptr<EventTracing> make_event_tracing(const std::filesystem::path& root);

}  // namespace vexa::platform::host
