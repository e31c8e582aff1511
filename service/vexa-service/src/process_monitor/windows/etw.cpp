#include "service/vexa-service/src/process_monitor/windows/etw.h"

#include <future>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/diagnostics/io_error.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"

namespace vexa::service::process_monitor {
namespace {

namespace tp = platform::trace_properties;

std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
  return v;
}

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) { return platform::utf16_to_utf8(platform::utf8_to_utf16(bytes)); }

void additional_failure(const EtwError& error) { log::warn(kEtwLogTarget, "ETW additional failure: {}", error.text()); }

// The first error stays the outcome; later ones are logged.
void merge(std::optional<EtwError>& outcome, std::optional<EtwError> candidate) {
  if (!candidate) return;
  if (!outcome)
    outcome = std::move(candidate);
  else
    additional_failure(*candidate);
}

// The consumer's processing handle, shared with the stop path so that it is closed once.
struct EtwConsumerHandle {
  std::uint64_t trace = 0;
  std::atomic<bool> closed{false};
  std::atomic<bool> stop_requested{false};
};

struct ConsumerResult {
  std::atomic<bool> finished{false};
  bool panicked = false;          // written before `finished`
  std::optional<EtwError> error;  // written before `finished`
};

using SetupResult = std::variant<std::shared_ptr<EtwConsumerHandle>, EtwError>;

struct EtwSession {
  explicit EtwSession(platform::EventTracing& t) : tracing(t) {}
  EtwSession(const EtwSession&) = delete;
  EtwSession& operator=(const EtwSession&) = delete;
  ~EtwSession();

  platform::EventTracing& tracing;
  std::u16string name;
  std::vector<std::uint8_t> properties;
  std::uint64_t handle = 0;
  std::shared_ptr<EtwConsumerHandle> consumer;
  std::optional<std::thread> thread;
  std::shared_ptr<ConsumerResult> consumer_result;
};

std::optional<EtwError> loss_check(std::span<const std::uint8_t> properties) {
  const std::uint32_t events = platform::read_le_u32(properties, tp::kEventsLost);
  const std::uint64_t buffers = std::uint64_t{platform::read_le_u32(properties, tp::kLogBuffersLost)} +
                                platform::read_le_u32(properties, tp::kRealTimeBuffersLost);
  const auto saturated = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffers, 0xFFFFFFFFu));
  if (events != 0 || saturated != 0) return etw_loss(events, saturated);
  return std::nullopt;
}

std::optional<EtwError> stop_etw_session(EtwSession& s) {
  std::optional<EtwError> result;
  if (s.consumer) s.consumer->stop_requested = true;
  if (s.handle != 0) {
    const std::uint32_t status =
        s.tracing.control_trace(s.handle, s.name, s.properties, platform::kEventTraceControlStop);
    if (status == 0 || status == platform::kErrorWmiInstanceNotFound) {
      s.handle = 0;
    } else {
      result = etw_windows_error("stop session", status);
      if (s.consumer && !s.consumer->closed.exchange(true)) {
        const std::uint32_t closed = s.tracing.close_trace(s.consumer->trace);
        if (closed != 0 && closed != platform::kErrorCtxClosePending)
          additional_failure(etw_windows_error("CloseTrace", closed));
      }
    }
  }
  s.consumer.reset();
  if (s.thread) {
    s.thread->join();
    s.thread.reset();
    if (s.consumer_result->panicked)
      merge(result, etw_error(EtwError::Kind::ConsumerPanic));
    else
      merge(result, s.consumer_result->error);
  }
  merge(result, loss_check(s.properties));
  return result;
}

EtwSession::~EtwSession() {
  if (auto failed = stop_etw_session(*this)) log::warn(kEtwLogTarget, "ETW cleanup failed: {}", failed->text());
}

std::optional<EtwError> run_etw_consumer(platform::EventTracing& tracing, std::u16string name,
                                         std::promise<SetupResult>& setup,
                                         std::unique_ptr<EtwCallbackContext> context) {
  platform::TraceLogFile log_file;
  log_file.logger_name = std::move(name);
  log_file.process_trace_mode = platform::kProcessTraceModeEventRecord | platform::kProcessTraceModeRealTime;
  log_file.event_record_callback = &process_etw_event_callback;
  log_file.buffer_callback = &process_etw_buffer_callback;
  log_file.context = context.get();
  std::uint32_t last_error = 0;
  const std::uint64_t trace = tracing.open_trace(log_file, last_error);
  if (trace == platform::kInvalidProcessTraceHandle) {
    setup.set_value(etw_windows_error("OpenTraceW", last_error));
    return std::nullopt;
  }
  auto consumer = std::make_shared<EtwConsumerHandle>();
  consumer->trace = trace;
  setup.set_value(consumer);
  const std::uint32_t status = tracing.process_trace(trace);
  std::optional<EtwError> close_error;
  if (!consumer->closed.exchange(true)) {
    const std::uint32_t closed = tracing.close_trace(trace);
    if (closed != 0 && closed != platform::kErrorCtxClosePending) close_error = etw_windows_error("CloseTrace", closed);
  }
  std::optional<EtwError> process_error;
  if (status != 0 && status != platform::win::kCancelled && !consumer->stop_requested)
    process_error = etw_windows_error("ProcessTrace", status);
  if (process_error) {
    if (close_error) additional_failure(*close_error);
    return process_error;
  }
  return close_error;
}

bool valid_session_name(std::u16string_view name) {
  const std::size_t with_terminator = name.size() + 1;
  return with_terminator >= 2 && with_terminator <= 256 && name.find(u'\0') == std::u16string_view::npos;
}

void write_logger_name(std::vector<std::uint8_t>& properties, std::u16string_view name) {
  const auto bytes = platform::utf16_to_le_bytes(name);
  std::copy(bytes.begin(), bytes.end(), properties.begin() + tp::kRecordBytes);
}

}  // namespace

EtwError etw_windows_error(std::string operation, std::uint32_t win32_status) {
  EtwError e;
  e.kind = EtwError::Kind::Windows;
  e.operation = std::move(operation);
  e.windows = diagnostics::windows_error(platform::WinError{win32_status});
  return e;
}

EtwError etw_error(EtwError::Kind kind) {
  EtwError e;
  e.kind = kind;
  return e;
}

EtwError etw_loss(std::uint32_t events, std::uint32_t buffers) {
  EtwError e = etw_error(EtwError::Kind::Loss);
  e.events = events;
  e.buffers = buffers;
  return e;
}

std::expected<ProcessEvent, ProcessEventDecodeError> decode_process_event(std::uint16_t id, std::uint8_t version,
                                                                          std::span<const std::uint8_t> p) {
  using K = ProcessEventDecodeError::Kind;
  auto fail = [](K kind) { return std::unexpected(ProcessEventDecodeError{kind, 0, 0}); };
  if ((id == platform::kProcessStartEventId && version < 3) || (id == platform::kProcessStopEventId && version < 2))
    return std::unexpected(ProcessEventDecodeError{K::UnsupportedSchema, id, version});
  if (p.size() < 20) return fail(K::Truncated);
  ProcessEvent event;
  event.pid = platform::read_le_u32(p, 0);
  event.sequence_number = le64(p, 4);
  event.creation_time = le64(p, 12);
  std::string image;
  if (id == platform::kProcessStartEventId) {
    event.kind = ProcessEventKind::Start;
    if (p.size() < 32) return fail(K::Truncated);
    ProcessRef parent;
    parent.pid = platform::read_le_u32(p, 20);
    parent.sequence_number = le64(p, 24);
    event.parent = parent;
    if (p.size() < 56) return fail(K::Truncated);
    const std::uint8_t revision = p[48];
    const std::uint8_t sub_authorities = p[49];
    if (revision != 1 || sub_authorities > 15) return fail(K::BadSid);
    const std::size_t image_at = 56 + 4 * std::size_t{sub_authorities};
    if (p.size() < image_at) return fail(K::Truncated);
    const std::size_t r = (p.size() - image_at) & ~std::size_t{1};
    std::u16string units;
    bool terminated = false;
    for (std::size_t at = image_at; at + 2 <= image_at + r; at += 2) {
      const char16_t unit = static_cast<char16_t>(p[at] | p[at + 1] << 8);
      if (unit == 0) {
        terminated = true;
        break;
      }
      units.push_back(unit);
    }
    if (!terminated) return fail(K::NoImageTerminator);
    image = platform::utf16_to_utf8(units);
  } else {
    event.kind = ProcessEventKind::Stop;
    if (p.size() < 84) return fail(K::Truncated);
    const auto name = p.subspan(84);
    auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
    if (name.empty() || nul == name.end()) return fail(K::NoImageTerminator);
    image = lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(nul - name.begin())));
  }
  if (auto slash = image.find_last_of('\\'); slash != std::string::npos) image = image.substr(slash + 1);
  if (image.empty()) return fail(K::EmptyImage);
  event.image_name = std::move(image);
  return event;
}

std::vector<std::uint8_t> build_session_properties(bool fallback) {
  std::vector<std::uint8_t> block(kSessionPropertiesBytes, 0);
  platform::write_le_u32(block, tp::kWnodeBufferSize, kSessionPropertiesBytes);
  platform::write_le_u32(block, tp::kWnodeClientContext, 1);
  platform::write_le_u32(block, tp::kWnodeFlags, platform::kWnodeFlagTracedGuid);
  platform::write_le_u32(block, tp::kBufferSize, 64);
  platform::write_le_u32(block, tp::kMinimumBuffers, 4);
  platform::write_le_u32(block, tp::kMaximumBuffers, 64);
  platform::write_le_u32(block, tp::kLogFileMode,
                         fallback ? platform::kEventTraceRealTimeMode
                                  : platform::kEventTraceRealTimeMode | platform::kEventTraceUseMsFlushTimer);
  platform::write_le_u32(block, tp::kFlushTimer,
                         fallback ? 1 : static_cast<std::uint32_t>(kProcessSessionFlushPeriod.count()));
  platform::write_le_u32(block, tp::kLoggerNameOffset, tp::kRecordBytes);
  return block;
}

void EtwSessionShared::wake() {
  {
    std::lock_guard lock(mu);
    permit = true;
  }
  cv.notify_all();
}

template <typename Pred>
bool EtwSessionShared::wait_until(std::chrono::steady_clock::time_point deadline, Pred cancelled) {
  std::unique_lock lock(mu);
  const bool woken = cv.wait_until(lock, deadline, [&] { return permit || cancelled(); });
  permit = false;
  return woken;
}

void record_fault(EtwSessionShared& shared, EtwError error) {
  {
    std::lock_guard lock(shared.mu);
    if (!shared.fault) shared.fault = std::move(error);
    shared.stop_requested = true;
    shared.permit = true;
  }
  shared.cv.notify_all();
}

void process_etw_event_callback(const platform::EventRecord* record) {
  if (record == nullptr || record->user_context == nullptr) return;
  auto* context = static_cast<EtwCallbackContext*>(record->user_context);
  EtwSessionShared& shared = *context->shared;
  try {
    if (record->provider_id != platform::kKernelProcessProvider) return;
    if (record->id != platform::kProcessStartEventId && record->id != platform::kProcessStopEventId) return;
    if (shared.stop_requested) return;
    auto event = decode_process_event(record->id, record->version, record->user_data);
    if (!event) {
      if (shared.undecodable_events.fetch_add(1) == 0)
        log::warn(kEtwLogTarget, "ETW skipped an undecodable process event: {}", event.error().text());
      return;
    }
    auto sent = context->sender.try_send(ProcessNotification{std::move(*event)});
    if (sent) {
      shared.events_seen = true;
    } else if (sent.error() == runtime::TrySendError::Closed) {
      record_fault(shared, etw_error(EtwError::Kind::ReceiverClosed));
    } else if (!shared.overflowed.exchange(true)) {
      shared.wake();
    }
  } catch (...) {
    record_fault(shared, etw_error(EtwError::Kind::CallbackPanic));
  }
}

std::uint32_t process_etw_buffer_callback(platform::TraceLogFile* log_file) {
  if (log_file == nullptr || log_file->context == nullptr) return 0;
  auto* context = static_cast<EtwCallbackContext*>(log_file->context);
  EtwSessionShared& shared = *context->shared;
  try {
    if (log_file->events_lost != 0) record_fault(shared, etw_loss(log_file->events_lost, 0));
  } catch (...) {
    record_fault(shared, etw_error(EtwError::Kind::CallbackPanic));
  }
  return shared.stop_requested ? 0 : 1;
}

std::optional<EtwError> start_process_etw_session(platform::EventTracing& tracing,
                                                  runtime::Sender<ProcessNotification> notifications,
                                                  runtime::CancellationToken shutdown,
                                                  std::shared_ptr<EtwSessionShared> shared,
                                                  std::u16string_view session_name, EtwDurations durations) {
  if (shutdown.is_cancelled()) return std::nullopt;
  if (!valid_session_name(session_name)) return etw_error(EtwError::Kind::SessionName);

  std::optional<EtwError> outcome;
  {
    EtwSession session(tracing);
    session.name = std::u16string(session_name);
    auto fresh_block = [&](bool fallback) {
      session.properties = build_session_properties(fallback);
      write_logger_name(session.properties, session.name);
    };
    fresh_block(false);
    std::uint32_t status = tracing.start_trace(session.handle, session.name, session.properties);
    if (status == platform::win::kAlreadyExists) {
      const std::uint32_t stopped =
          tracing.control_trace(0, session.name, session.properties, platform::kEventTraceControlStop);
      if (stopped != 0 && stopped != platform::kErrorWmiInstanceNotFound)
        return etw_windows_error("recover stale session", stopped);
      fresh_block(false);
      status = tracing.start_trace(session.handle, session.name, session.properties);
    }
    if (status == platform::win::kInvalidParameter) {
      log::warn(kEtwLogTarget, "ETW millisecond flush unsupported; falling back to one-second flush");
      fresh_block(true);
      status = tracing.start_trace(session.handle, session.name, session.properties);
    }
    if (status != 0) {
      session.handle = 0;
      return etw_windows_error("StartTraceW", status);
    }

    auto fail = [&](EtwError error) -> std::optional<EtwError> {
      std::optional<EtwError> result = std::move(error);
      merge(result, stop_etw_session(session));
      return result;
    };

    if (auto enabled = tracing.enable_trace_ex2(session.handle, platform::kKernelProcessProvider,
                                                platform::kEventControlCodeEnableProvider, platform::kTraceLevelVerbose,
                                                platform::kWineventKeywordProcess, 0, 0);
        enabled != 0)
      return fail(etw_windows_error("EnableTraceEx2", enabled));

    auto setup = std::make_shared<std::promise<SetupResult>>();
    auto setup_result = setup->get_future();
    session.consumer_result = std::make_shared<ConsumerResult>();
    try {
      session.thread.emplace(
          [&tracing, name = session.name, setup, result = session.consumer_result,
           context = std::make_shared<EtwCallbackContext>(EtwCallbackContext{notifications, shared})]() mutable {
            runtime::set_current_thread_name(std::string(kConsumerThreadName));
            try {
              result->error = run_etw_consumer(tracing, std::move(name), *setup,
                                               std::make_unique<EtwCallbackContext>(std::move(*context)));
            } catch (...) {
              result->panicked = true;
            }
            context.reset();
            setup.reset();
            result->finished = true;
          });
    } catch (const std::system_error& e) {
      EtwError spawn = etw_error(EtwError::Kind::Spawn);
      spawn.io = diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, e.what());
      return fail(spawn);
    }
    SetupResult handed;
    try {
      handed = setup_result.get();
    } catch (const std::future_error&) {
      return fail(etw_error(EtwError::Kind::SetupClosed));
    }
    if (auto* error = std::get_if<EtwError>(&handed)) return fail(*error);
    session.consumer = std::get<std::shared_ptr<EtwConsumerHandle>>(handed);

    auto query = [&]() -> std::optional<EtwError> {
      const std::uint32_t status =
          tracing.control_trace(session.handle, session.name, session.properties, platform::kEventTraceControlQuery);
      if (status != 0) return etw_windows_error("query session", status);
      return loss_check(session.properties);
    };
    if (auto failed = query()) return fail(*failed);
    log::info(kEtwLogTarget, "ETW process session: buffer={} KiB, count={}, flush={}, mode={:#x}",
              platform::read_le_u32(session.properties, tp::kBufferSize),
              platform::read_le_u32(session.properties, tp::kNumberOfBuffers),
              platform::read_le_u32(session.properties, tp::kFlushTimer),
              platform::read_le_u32(session.properties, tp::kLogFileMode));

    // Watch loop: shutdown, a recorded fault, the overflow notice, and a query once a second.
    runtime::CancelCallback wake_on_cancel(shutdown.stop_token(), [shared] { shared->wake(); });
    auto next_tick = std::chrono::steady_clock::now();
    while (true) {
      if (shutdown.is_cancelled()) break;
      {
        std::lock_guard lock(shared->mu);
        if (shared->fault) {
          outcome = std::move(shared->fault);
          shared->fault.reset();
        }
      }
      if (outcome) break;
      auto wait_until = next_tick;
      if (shared->overflowed) {
        auto sent = notifications.try_send(ProcessNotification{Overflow{}});
        if (sent) {
          shared->overflowed = false;
        } else if (sent.error() == runtime::TrySendError::Closed) {
          outcome = etw_error(EtwError::Kind::ReceiverClosed);
          break;
        } else {
          wait_until = std::min(wait_until, std::chrono::steady_clock::now() + durations.overflow_retry);
        }
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_tick) {
        if (session.consumer_result->finished) {
          outcome = etw_error(EtwError::Kind::ConsumerExited);
          break;
        }
        if (auto failed = query()) {
          outcome = std::move(failed);
          break;
        }
        next_tick += durations.watch_interval;
        if (next_tick <= now) next_tick = now + durations.watch_interval;  // missed ticks are skipped
        continue;
      }
      shared->wait_until(wait_until, [&] { return shutdown.is_cancelled(); });
    }
    merge(outcome, stop_etw_session(session));
    std::optional<EtwError> left;
    {
      std::lock_guard lock(shared->mu);
      left = std::move(shared->fault);
      shared->fault.reset();
    }
    merge(outcome, std::move(left));
    if (const auto skipped = shared->undecodable_events.load(); skipped != 0)
      log::warn(kEtwLogTarget, "ETW skipped {} undecodable process events", skipped);
  }
  return outcome;
}

namespace {

asio::awaitable<SourceOutcome> run_etw_source(std::shared_ptr<platform::EventTracing> tracing,
                                              runtime::BlockingPool* blocking, EtwDurations durations,
                                              runtime::Sender<ProcessNotification> sender,
                                              runtime::CancellationToken token) {
  runtime::CancellationToken child = token.child();
  struct CancelOnExit {
    runtime::CancellationToken token;
    ~CancelOnExit() { token.cancel(); }
  } guard{child};
  auto shared = std::make_shared<EtwSessionShared>();
  const std::u16string name = platform::utf8_to_utf16(kProcessSessionName);
  auto handle = blocking->spawn([tracing, sender, child, shared, name, durations] {
    return start_process_etw_session(*tracing, sender, child, shared, name, durations);
  });
  auto joined = co_await handle.join();
  SourceOutcome out;
  if (!joined) {
    EtwError controller = etw_error(EtwError::Kind::Controller);
    controller.controller = joined.error().text;
    out.error = controller.text();
  } else if (*joined) {
    out.error = (*joined)->text();
  }
  out.events_delivered = shared->events_seen;
  co_return out;
}

}  // namespace

NotificationSource etw_notification_source(std::shared_ptr<platform::EventTracing> tracing,
                                           runtime::BlockingPool& blocking, EtwDurations durations) {
  return [tracing = std::move(tracing), blocking = &blocking, durations](runtime::Sender<ProcessNotification> sender,
                                                                         runtime::CancellationToken token) {
    return run_etw_source(tracing, blocking, durations, std::move(sender), std::move(token));
  };
}

}  // namespace vexa::service::process_monitor
