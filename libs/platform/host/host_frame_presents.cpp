#include "libs/platform/host/host_frame_presents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/unique_fd.h"
#include "libs/platform/host/unix_socket_address.h"
#include "libs/platform/process_events.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/named_thread.h"

namespace vexa::platform::host {
namespace {

using Json = nlohmann::json;

// How often a waiting ProcessTrace looks whether its session was stopped by name elsewhere, where
// the session markers cannot be watched.
constexpr std::chrono::milliseconds kSessionWatchInterval{50};

Json timing_json(const PresentTiming& t) {
  return Json{{"start", t.start_qpc},         {"time_in_present", t.time_in_present},
              {"gpu_start", t.gpu_start_qpc}, {"ready", t.ready_qpc},
              {"gpu_busy", t.gpu_busy},       {"video_busy", t.gpu_video_busy}};
}

PresentTiming timing_of(const Json& j) {
  PresentTiming t;
  t.start_qpc = j.value("start", std::uint64_t{0});
  t.time_in_present = j.value("time_in_present", std::uint64_t{0});
  t.gpu_start_qpc = j.value("gpu_start", std::uint64_t{0});
  t.ready_qpc = j.value("ready", std::uint64_t{0});
  t.gpu_busy = j.value("gpu_busy", std::uint64_t{0});
  t.gpu_video_busy = j.value("video_busy", std::uint64_t{0});
  return t;
}

// The queues of one running session, shared by its consumer, its feed listener and the test handle.
struct Feed {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ProcessEvent> processes;                              // guarded by mu
  std::vector<std::shared_ptr<PresentEvent>> presents;              // guarded by mu
  std::uint64_t lost = 0;                                           // guarded by mu
  bool ended = false;                                               // guarded by mu
  UniqueFd ended_signal{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // readable once ended

  void push(FeedRecord record) {
    std::lock_guard lock(mu);
    if (processes.size() + presents.size() >= kFeedQueueLimit) {
      ++lost;
      return;
    }
    if (record.present) presents.push_back(std::make_shared<PresentEvent>(std::move(*record.present)));
    if (record.process) processes.push_back(std::move(*record.process));
  }
  void end() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
    if (ended_signal.valid()) {
      const std::uint64_t one = 1;
      (void)!::write(ended_signal.get(), &one, sizeof one);
    }
  }
};

std::string utf8_name(std::u16string_view name) {
  std::string out;
  for (char c : utf16_to_utf8(name)) {
    if (c == '/' || c == '%' || c == '\0') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// An EVENT_TRACE_PROPERTIES block for a real-time session with room for its name.
std::vector<std::uint8_t> session_properties(std::u16string_view name) {
  namespace tp = trace_properties;
  std::vector<std::uint8_t> block(tp::kRecordBytes + (name.size() + 1) * 2, 0);
  write_le_u32(block, tp::kWnodeBufferSize, static_cast<std::uint32_t>(block.size()));
  write_le_u32(block, tp::kWnodeFlags, kWnodeFlagTracedGuid);
  write_le_u32(block, tp::kBufferSize, 64);
  write_le_u32(block, tp::kMinimumBuffers, 16);
  write_le_u32(block, tp::kMaximumBuffers, 64);
  write_le_u32(block, tp::kLogFileMode, kEventTraceRealTimeMode);
  write_le_u32(block, tp::kLoggerNameOffset, static_cast<std::uint32_t>(tp::kRecordBytes));
  return block;
}

}  // namespace

std::string present_feed_line(const PresentEvent& p) {
  Json displayed = Json::array();
  for (const auto& e : p.displayed) displayed.push_back(Json::array({e.kind, e.screen_qpc}));
  Json j{{"type", "present"},
         {"pid", p.process_id},
         {"swap_chain", p.swap_chain},
         {"timing", timing_json(p.timing)},
         {"second_timing", timing_json(p.second_timing)},
         {"app_sim_start", p.app_sim_start_qpc},
         {"latency_sim_start", p.latency_sim_start_qpc},
         {"latency_input", p.latency_input_qpc},
         {"input", p.input_qpc},
         {"flip_delay", p.flip_delay},
         {"final_state", p.final_state},
         {"is_lost", p.is_lost},
         {"failed", p.failed},
         {"displayed", std::move(displayed)}};
  return j.dump() + "\n";
}

std::string process_feed_line(const ProcessEvent& e) {
  Json j{{"type", "process"},
         {"pid", e.process_id},
         {"image", utf16_to_utf8(e.image_name)},
         {"qpc", e.qpc},
         {"start", e.is_start}};
  return j.dump() + "\n";
}

std::optional<FeedRecord> parse_feed_line(std::string_view line) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    const std::string type = j.value("type", std::string());
    FeedRecord out;
    if (type == "present") {
      PresentEvent p;
      p.process_id = j.value("pid", std::uint32_t{0});
      p.swap_chain = j.value("swap_chain", std::uint64_t{0});
      if (j.contains("timing")) p.timing = timing_of(j.at("timing"));
      if (j.contains("second_timing")) p.second_timing = timing_of(j.at("second_timing"));
      p.app_sim_start_qpc = j.value("app_sim_start", std::uint64_t{0});
      p.latency_sim_start_qpc = j.value("latency_sim_start", std::uint64_t{0});
      p.latency_input_qpc = j.value("latency_input", std::uint64_t{0});
      p.input_qpc = j.value("input", std::uint64_t{0});
      p.flip_delay = j.value("flip_delay", std::uint64_t{0});
      p.final_state = j.value("final_state", std::uint32_t{0});
      p.is_lost = j.value("is_lost", false);
      p.failed = j.value("failed", false);
      if (j.contains("displayed"))
        for (const auto& e : j.at("displayed"))
          p.displayed.push_back({e.at(0).get<std::uint32_t>(), e.at(1).get<std::uint64_t>()});
      out.present = std::move(p);
    } else if (type == "process") {
      out.process = ProcessEvent{utf8_to_utf16(j.value("image", std::string())), j.value("qpc", std::uint64_t{0}),
                                 j.value("pid", std::uint32_t{0}), j.value("start", false)};
    } else {
      return std::nullopt;
    }
    return out;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path feed_socket_path(const std::filesystem::path& root, std::u16string_view name) {
  return root / "frame_presents" / (utf8_name(name) + ".sock");
}

struct HostFramePresents::Shared {
  explicit Shared(std::filesystem::path r)
      : root(std::move(r)),
        tracing(std::make_shared<HostEventTracing>(root, ProcessFeedOptions{.real_processes = false})),
        faults(root) {}

  std::filesystem::path root;
  std::shared_ptr<HostEventTracing> tracing;
  FaultTable faults;
  mutable std::mutex mu;
  std::map<std::u16string, std::weak_ptr<Feed>> feeds_by_name;  // guarded by mu; running sessions

  std::shared_ptr<Feed> feed(std::u16string_view name) const {
    std::lock_guard lock(mu);
    auto it = feeds_by_name.find(std::u16string(name));
    return it == feeds_by_name.end() ? nullptr : it->second.lock();
  }
};

namespace {

// One consumer: its session, the feed socket and the thread that reads it.
class HostFramePresentConsumer final : public FramePresentConsumer {
 public:
  explicit HostFramePresentConsumer(std::shared_ptr<HostFramePresents::Shared> shared) : shared_(std::move(shared)) {}
  ~HostFramePresentConsumer() override { stop_session(); }

  std::uint32_t start_session(std::u16string_view name) override {
    if (feed_) return win::kAlreadyExists;
    auto properties = session_properties(name);
    std::uint64_t session = 0;
    const std::uint32_t status = shared_->tracing->start_trace(session, name, properties);
    if (status != 0) return status;
    session_ = session;
    name_ = std::u16string(name);
    feed_ = std::make_shared<Feed>();
    {
      std::lock_guard lock(shared_->mu);
      shared_->feeds_by_name[name_] = feed_;
    }
    open_feed_socket();
    return 0;
  }

  std::uint32_t stop_session_by_name(std::u16string_view name) override {
    auto properties = session_properties(name);
    return shared_->tracing->control_trace(0, name, properties, kEventTraceControlStop);
  }

  void stop_session() override {
    if (!feed_) return;
    if (shared_->tracing->running(session_)) {
      auto properties = session_properties(name_);
      (void)shared_->tracing->control_trace(session_, {}, properties, kEventTraceControlStop);
    }
    feed_->end();
    if (wake_.valid()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    }
    if (listener_.joinable()) listener_.join();
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
    {
      std::lock_guard lock(shared_->mu);
      shared_->feeds_by_name.erase(name_);
    }
  }

  bool is_real_time() const override { return true; }
  std::uint64_t qpc_frequency() const override { return static_cast<std::uint64_t>(kPerformanceFrequency); }

  std::uint32_t process_trace() override {
    if (!feed_) return win::kInvalidHandle;
    // Woken by the session's end or a change of the session markers; a timed look only where
    // either cannot be watched.
    const UniqueFd markers = shared_->tracing->watch_session_markers();
    const bool watched = markers.valid() && feed_->ended_signal.valid();
    for (;;) {
      {
        std::lock_guard lock(feed_->mu);
        if (feed_->ended) return 0;
      }
      if (!shared_->tracing->running(session_)) {
        feed_->end();
        return 0;
      }
      if (watched) {
        pollfd fds[2] = {{markers.get(), POLLIN, 0}, {feed_->ended_signal.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN) != 0) {
          alignas(inotify_event) char changes[4096];
          while (::read(markers.get(), changes, sizeof changes) > 0) {}
        }
      } else {
        std::unique_lock lock(feed_->mu);
        if (feed_->cv.wait_for(lock, kSessionWatchInterval, [&] { return feed_->ended; })) return 0;
      }
    }
  }

  std::vector<ProcessEvent> take_process_events() override {
    if (!feed_) return {};
    std::lock_guard lock(feed_->mu);
    return std::exchange(feed_->processes, {});
  }

  std::vector<std::shared_ptr<PresentEvent>> take_present_events() override {
    if (!feed_) return {};
    std::lock_guard lock(feed_->mu);
    return std::exchange(feed_->presents, {});
  }

 private:
  void open_feed_socket() {
    socket_path_ = feed_socket_path(shared_->root, name_);
    std::error_code ec;
    std::filesystem::create_directories(socket_path_.parent_path(), ec);
    std::filesystem::remove(socket_path_, ec);
    UniqueFd holder;
    auto address = unix_socket_address(socket_path_, holder);
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without its socket the session still runs; only the test handle feeds it then.
    if (!address || !listening.valid() || !wake_.valid() ||
        ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listening.get(), 8) != 0)
      return;
    listener_ = std::thread([feed = feed_, fd = std::move(listening), wake = wake_.get()]() mutable {
      runtime::set_current_thread_name("present-feed");
      listen(*feed, fd.get(), wake);
    });
  }

  // Accepts writers and turns their lines into records until the session ends.
  static void listen(Feed& feed, int listening, int wake) {
    struct Writer {
      UniqueFd fd;
      std::string partial;
    };
    std::vector<Writer> writers;
    for (;;) {
      std::vector<pollfd> fds{{wake, POLLIN, 0}, {listening, POLLIN, 0}};
      for (const auto& w : writers) fds.push_back({w.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        UniqueFd accepted(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.valid()) writers.push_back({std::move(accepted), {}});
      }
      for (std::size_t i = fds.size(); i-- > 2;) {
        if (fds[i].revents == 0) continue;
        Writer& w = writers[i - 2];
        char chunk[65536];
        const ssize_t n = ::read(w.fd.get(), chunk, sizeof chunk);
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          writers.erase(writers.begin() + static_cast<std::ptrdiff_t>(i - 2));
          continue;
        }
        w.partial.append(chunk, static_cast<std::size_t>(n));
        std::size_t from = 0;
        for (std::size_t nl; (nl = w.partial.find('\n', from)) != std::string::npos; from = nl + 1)
          if (auto record = parse_feed_line(std::string_view(w.partial).substr(from, nl - from)))
            feed.push(std::move(*record));
        w.partial.erase(0, from);
      }
    }
  }

  std::shared_ptr<HostFramePresents::Shared> shared_;
  std::uint64_t session_ = 0;
  std::u16string name_;
  std::shared_ptr<Feed> feed_;
  std::filesystem::path socket_path_;
  UniqueFd wake_;
  std::thread listener_;
};

}  // namespace

HostFramePresents::HostFramePresents(std::filesystem::path root) : shared_(std::make_shared<Shared>(std::move(root))) {}
HostFramePresents::~HostFramePresents() = default;

std::uint32_t HostFramePresents::load_manifest(std::span<const std::uint8_t> manifest) {
  if (auto fault = shared_->faults.take("tdh", "load")) return fault->code;
  return manifest.empty() ? win::kInvalidParameter : 0;
}

std::uint32_t HostFramePresents::unload_manifest(std::span<const std::uint8_t> manifest) {
  return manifest.empty() ? win::kInvalidParameter : 0;
}

std::unique_ptr<FramePresentConsumer> HostFramePresents::make_consumer() {
  return std::make_unique<HostFramePresentConsumer>(shared_);
}

std::uint32_t HostFramePresents::push_present(std::u16string_view name, PresentEvent present) {
  auto feed = shared_->feed(name);
  if (!feed) return kErrorWmiInstanceNotFound;
  feed->push(FeedRecord{std::move(present), std::nullopt});
  return 0;
}

std::uint32_t HostFramePresents::push_process_event(std::u16string_view name, ProcessEvent event) {
  auto feed = shared_->feed(name);
  if (!feed) return kErrorWmiInstanceNotFound;
  feed->push(FeedRecord{std::nullopt, std::move(event)});
  return 0;
}

std::uint64_t HostFramePresents::lost_records(std::u16string_view name) const {
  auto feed = shared_->feed(name);
  if (!feed) return 0;
  std::lock_guard lock(feed->mu);
  return feed->lost;
}

std::unique_ptr<FramePresents> make_frame_presents(const std::filesystem::path& root) {
  return std::make_unique<HostFramePresents>(root);
}

}  // namespace vexa::platform::host
