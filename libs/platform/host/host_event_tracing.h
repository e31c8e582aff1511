#pragma once
// Event tracing on this machine: real-time sessions kept in this process, with a marker per
// session name in <root>/etw_sessions so that a session left by an earlier run (or another
// program) is seen as existing (183) and can be stopped by name, as on Windows where sessions
// outlive the program that started them. Stopping a session by name from elsewhere removes the
// marker; the owner's session then ends and its consumers' ProcessTrace returns.
//
// Enabling Microsoft-Windows-Kernel-Process with the process keyword starts the session's feed,
// which queues the same start (id 1, version 3) and stop (id 2, version 2) records the kernel
// provider writes. The feed is the kernel's process-event connector (netlink): a start record when
// a new process runs its program (exec; a later exec of the same process adds nothing), a stop
// record when a process ends, as they happen and at no cost while nothing happens; and every
// `reconcile_interval` a pass over /proc that reports what the connector cannot (a process that
// never runs a program of its own, events the kernel dropped when its buffer was full, which also
// starts a pass at once) and notices a session stopped by name from elsewhere. Only the kernel's
// messages are events: one another program sends the feed's socket is none. A process that has
// ended by the time its exec event is read is reported from the spawn record the host wrote when it
// started it (spawn_records.h); as the host writes that record once the spawn has returned, a start
// whose record is not there yet waits for it (`spawn_record_wait`), and its stop follows it. While
// the connector feed listens, a pass (and the process table of this process) passes over the
// processes it already knows to be another root's or kernel threads without reading them again
// (`ProcessMachine::Vouch`). Where the connector is refused (it needs CAP_NET_ADMIN; fault
// etw.connector forces the refusal), the feed falls back to the /proc pass alone every
// `poll_interval`. Each read of the connector takes every event already there: an exec whose exit
// came with it is of a process that has let go of its memory and files, so nothing of it is read
// under /proc (its spawn record tells of it), and the fault folder is looked at once per read. A
// pass compares the running processes (pid and start time; a zombie counts as ended) with what was
// seen. Processes running when the provider was enabled produce no start record. Sequence numbers
// are (start ticks since boot << 22) | pid, unique per boot; creation times are those the process
// facility reports; image names are Windows paths (drives under the root map to their letters,
// everything else to Z:). At most 4096 records wait for a consumer; more are counted as lost. A
// consumer wakes once for each buffer, when it is due, however its records arrive (none for a
// tick without records), and otherwise only for a change of the lost count while nothing is queued
// or the end of the session or trace; records reach it a buffer at a time: at the
// first tick after the buffer's first record of the session's flush timer (`FlushTimer`,
// milliseconds under `kEventTraceUseMsFlushTimer`, else seconds; periodic from the session's start,
// as the system's logger flushes every buffer that holds events), once the buffer holds
// `BufferSize` KiB, or at the end of the session or trace.
//
// Test handle: `inject_record` and `inject_losses` put records (of any id, version and content,
// undecodable ones included) and lost events or buffers into a session of this object, as if the
// kernel had written them; `kernel_process_start_data` and `kernel_process_stop_data` build the
// user data of the two records.
//
// Fault names: etw.{start,query,stop,enable,open,process,connector}; etw.exec[.<pid>] honours only
// "hold" (before the connector feed reads the process of an exec event) and "hold-after" (once it
// has reported its start or found nothing to report it with yet).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "libs/platform/host/unique_fd.h"
#include "libs/platform/process_events.h"
#include "libs/platform/win_time.h"

namespace vexa::platform::host {

inline constexpr std::chrono::milliseconds kProcessPollInterval{50};
inline constexpr std::chrono::milliseconds kProcessReconcileInterval{5000};
inline constexpr std::chrono::milliseconds kSpawnRecordWait{1000};

// How a session learns of processes (Injected: only from the test handle).
enum class ProcessFeed : std::uint8_t { None, Connector, Poll, Injected };

struct ProcessFeedOptions {
  std::chrono::milliseconds poll_interval = kProcessPollInterval;            // the fallback's passes
  std::chrono::milliseconds reconcile_interval = kProcessReconcileInterval;  // the connector's passes
  // How long the connector feed waits for the spawn record of a process that had ended when its
  // exec event was read: at least this long, at most a quarter more (waits end in groups).
  std::chrono::milliseconds spawn_record_wait = kSpawnRecordWait;
  // False: the session reports injected records only, never this machine's processes (tests that
  // must see exactly what they inject); a stop by name from elsewhere is still noticed.
  bool real_processes = true;
};

// A record as the test handle injects it.
struct InjectedRecord {
  std::uint16_t id = kProcessStartEventId;
  std::uint8_t version = 3;
  std::uint32_t process_id = 0;  // the process that logged it
  std::vector<std::uint8_t> user_data;
};

// User data of a start record (version 3 layout; SID S-1-5-18) and of a stop record (version 2).
[[nodiscard]] std::vector<std::uint8_t> kernel_process_start_data(std::uint32_t pid, std::uint64_t sequence,
                                                                  FileTime creation_time, std::uint32_t parent_pid,
                                                                  std::uint64_t parent_sequence,
                                                                  std::string_view image_path);
[[nodiscard]] std::vector<std::uint8_t> kernel_process_stop_data(std::uint32_t pid, std::uint64_t sequence,
                                                                 FileTime creation_time, FileTime exit_time,
                                                                 std::string_view image_name);

class HostEventTracing final : public EventTracing {
 public:
  explicit HostEventTracing(std::filesystem::path root, ProcessFeedOptions options = {});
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

  // Test handle. 4201 when no session of that name runs in this object.
  std::uint32_t inject_record(std::u16string_view session_name, InjectedRecord record);
  std::uint32_t inject_losses(std::u16string_view session_name, std::uint32_t events, std::uint32_t buffers);
  // True while `session` runs in this object. A session another program stopped by name (its
  // marker is gone) is stopped here first, so owners without a consumer notice it too.
  [[nodiscard]] bool running(std::uint64_t session);
  // A descriptor that turns readable when a session's marker may have changed (another program's
  // stop by name removes it), so an owner can wait for that instead of looking again and again;
  // invalid where the watch cannot be made. Made before a `running` check, it misses nothing.
  [[nodiscard]] UniqueFd watch_session_markers() const;
  // True while a consumer of the named session is in ProcessTrace.
  [[nodiscard]] bool consumed(std::u16string_view session_name) const;
  // The feed of the named session (None before the provider was enabled, or without session).
  [[nodiscard]] ProcessFeed feed(std::u16string_view session_name) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

[[nodiscard]] std::unique_ptr<EventTracing> make_event_tracing(const std::filesystem::path& root);

}  // namespace vexa::platform::host
