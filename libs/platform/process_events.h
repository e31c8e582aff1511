#pragma once
// Event tracing for real-time sessions, as the process monitor drives it to learn of process
// starts and stops from the Microsoft-Windows-Kernel-Process provider: StartTraceW,
// ControlTraceW (query, stop by handle or by name), EnableTraceEx2, OpenTraceW, ProcessTrace and
// CloseTrace. Results are Win32 status numbers, as the Windows calls return them (0 = success).
//
// The session properties block is the caller's EVENT_TRACE_PROPERTIES record followed by room for
// the logger name; the offsets below are the record's (little-endian). A query or a stop writes
// the session's settings and statistics back into the block.
//
// Consumers: OpenTraceW keeps a pointer to the caller's TraceLogFile until CloseTrace. During
// ProcessTrace, on the calling thread, the event-record callback gets every event (its
// `user_context` is the log file's `context`) and the buffer callback is called after each buffer
// with the log file (`events_lost` filled in); the buffer callback returning 0 ends processing.
// ProcessTrace returns when the session stops (0), when the trace is closed or the buffer callback
// asked to stop (1223, ERROR_CANCELLED).
//
// Kernel-Process events (user data, little-endian):
//   start, id 1, version 3: ProcessID u32 @0, ProcessSequenceNumber u64 @4, CreateTime u64 @12,
//     ParentProcessID u32 @20, ParentProcessSequenceNumber u64 @24, SessionID u32 @32, Flags u32 @36,
//     ProcessTokenElevated u32 @40, ProcessTokenIsElevated u32 @44, UserSID @48 (revision u8,
//     sub-authority count n u8, authority 6 bytes, n x u32), ImageName UTF-16 NUL-terminated @56+4n.
//   stop, id 2, version 2: ProcessID u32 @0, ProcessSequenceNumber u64 @4, CreateTime u64 @12,
//     ExitTime u64 @20, ExitCode u32 @28, counters to @84, ImageName 8-bit NUL-terminated @84.
//
// Implementations are thread-safe; ProcessTrace blocks its thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/guid.h"

namespace vexa::platform {

// Microsoft-Windows-Kernel-Process, {22FB2CD6-0E7B-422B-A0C7-2FAD1FD0E716}.
inline constexpr Guid kKernelProcessProvider{
    0x22FB2CD6, 0x0E7B, 0x422B, {0xA0, 0xC7, 0x2F, 0xAD, 0x1F, 0xD0, 0xE7, 0x16}};
inline constexpr std::uint16_t kProcessStartEventId = 1;
inline constexpr std::uint16_t kProcessStopEventId = 2;
inline constexpr std::uint64_t kWineventKeywordProcess = 0x10;

// EVENT_TRACE_PROPERTIES field offsets.
namespace trace_properties {
inline constexpr std::size_t kRecordBytes = 120;
inline constexpr std::size_t kWnodeBufferSize = 0;
inline constexpr std::size_t kWnodeGuid = 24;
inline constexpr std::size_t kWnodeClientContext = 40;
inline constexpr std::size_t kWnodeFlags = 44;
inline constexpr std::size_t kBufferSize = 48;  // KiB
inline constexpr std::size_t kMinimumBuffers = 52;
inline constexpr std::size_t kMaximumBuffers = 56;
inline constexpr std::size_t kMaximumFileSize = 60;
inline constexpr std::size_t kLogFileMode = 64;
inline constexpr std::size_t kFlushTimer = 68;
inline constexpr std::size_t kEnableFlags = 72;
inline constexpr std::size_t kNumberOfBuffers = 80;
inline constexpr std::size_t kFreeBuffers = 84;
inline constexpr std::size_t kEventsLost = 88;
inline constexpr std::size_t kBuffersWritten = 92;
inline constexpr std::size_t kLogBuffersLost = 96;
inline constexpr std::size_t kRealTimeBuffersLost = 100;
inline constexpr std::size_t kLogFileNameOffset = 112;
inline constexpr std::size_t kLoggerNameOffset = 116;
}  // namespace trace_properties

inline constexpr std::uint32_t kWnodeFlagTracedGuid = 0x00020000;
inline constexpr std::uint32_t kEventTraceRealTimeMode = 0x100;
inline constexpr std::uint32_t kEventTraceUseMsFlushTimer = 0x10;
inline constexpr std::uint32_t kEventTraceControlQuery = 0;
inline constexpr std::uint32_t kEventTraceControlStop = 1;
inline constexpr std::uint32_t kEventControlCodeEnableProvider = 1;
inline constexpr std::uint8_t kTraceLevelVerbose = 5;
inline constexpr std::uint32_t kProcessTraceModeRealTime = 0x00000100;
inline constexpr std::uint32_t kProcessTraceModeEventRecord = 0x10000000;
inline constexpr std::uint64_t kInvalidProcessTraceHandle = ~std::uint64_t{0};
// Status numbers particular to event tracing.
inline constexpr std::uint32_t kErrorWmiInstanceNotFound = 4201;
inline constexpr std::uint32_t kErrorCtxClosePending = 7007;

[[nodiscard]] inline std::uint32_t read_le_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
inline void write_le_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// EVENT_RECORD, the fields consumers read.
struct EventRecord {
  Guid provider_id;
  std::uint16_t id = 0;
  std::uint8_t version = 0;
  std::uint32_t process_id = 0;  // the process that logged the event
  std::span<const std::uint8_t> user_data;
  void* user_context = nullptr;
};

struct TraceLogFile;
using EventRecordCallback = void (*)(const EventRecord* record);
// Returns non-zero to go on, 0 to stop processing.
using BufferCallback = std::uint32_t (*)(TraceLogFile* log_file);

// EVENT_TRACE_LOGFILEW, the fields a real-time consumer sets and reads.
struct TraceLogFile {
  std::u16string logger_name;
  std::uint32_t process_trace_mode = 0;
  EventRecordCallback event_record_callback = nullptr;
  BufferCallback buffer_callback = nullptr;
  void* context = nullptr;
  std::uint32_t events_lost = 0;  // written before each buffer callback
};

class EventTracing {
 public:
  virtual ~EventTracing() = default;

  // StartTraceW. `name` without terminator. 183 when a session of that name exists, 87 for a
  // block the system refuses (too small, no real-time mode, a flush mode it does not support).
  [[nodiscard]] virtual std::uint32_t start_trace(std::uint64_t& session, std::u16string_view name,
                                                  std::span<std::uint8_t> properties) = 0;
  // ControlTraceW: by `session`, or by `name` when `session` is 0. Query (0) and stop (1) fill the
  // block; 4201 when no such session exists.
  [[nodiscard]] virtual std::uint32_t control_trace(std::uint64_t session, std::u16string_view name,
                                                    std::span<std::uint8_t> properties, std::uint32_t control_code) = 0;
  // EnableTraceEx2 without enable parameters.
  [[nodiscard]] virtual std::uint32_t enable_trace_ex2(std::uint64_t session, const Guid& provider,
                                                       std::uint32_t control_code, std::uint8_t level,
                                                       std::uint64_t match_any_keyword, std::uint64_t match_all_keyword,
                                                       std::uint32_t timeout_ms) = 0;
  // OpenTraceW: a processing handle, or kInvalidProcessTraceHandle with `last_error` set.
  [[nodiscard]] virtual std::uint64_t open_trace(TraceLogFile& log_file, std::uint32_t& last_error) = 0;
  [[nodiscard]] virtual std::uint32_t process_trace(std::uint64_t trace) = 0;
  // 0, or 7007 when ProcessTrace is still running on the trace (it returns soon); 6 for a handle
  // that is not open.
  [[nodiscard]] virtual std::uint32_t close_trace(std::uint64_t trace) = 0;
};

}  // namespace vexa::platform
