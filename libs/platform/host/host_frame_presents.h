#pragma once
// Frame presentation events on this machine. A consumer's session lives in the event-tracing
// session registry (host_event_tracing.h): a session of the same name left by another process
// gives 183 and can be stopped by name, and a stop by name from elsewhere ends `process_trace`.
//
// While a session runs, its events come from a feed: a Unix socket at
// <root>/frame_presents/<session name>.sock that tests and `present_feed.exe` connect to and write
// one JSON object per line (see `present_feed_line`); the in-process test handle `push_present`
// and `push_process_event` add records the same way. At most 4096 records wait for the consumer;
// more are counted lost (`lost_records`). Sessions are real-time, at the performance counter's
// frequency (win_time.h).
//
// Fault names: tdh.load (load_manifest), and those of the registry: etw.start (each start),
// etw.stop.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "libs/platform/frame_presents.h"

namespace vexa::platform::host {

inline constexpr std::size_t kFeedQueueLimit = 4096;

class HostEventTracing;

// The feed's line for a record, and a line read back (nullopt for a line that is not a record).
[[nodiscard]] std::string present_feed_line(const PresentEvent& present);
[[nodiscard]] std::string process_feed_line(const ProcessEvent& event);
struct FeedRecord {
  std::optional<PresentEvent> present;
  std::optional<ProcessEvent> process;
};
[[nodiscard]] std::optional<FeedRecord> parse_feed_line(std::string_view line);

// The feed socket of session `name` under `root`.
[[nodiscard]] std::filesystem::path feed_socket_path(const std::filesystem::path& root, std::u16string_view name);

class HostFramePresents final : public FramePresents {
 public:
  explicit HostFramePresents(std::filesystem::path root);
  ~HostFramePresents() override;

  std::uint32_t load_manifest(std::span<const std::uint8_t> manifest) override;
  std::uint32_t unload_manifest(std::span<const std::uint8_t> manifest) override;
  std::unique_ptr<FramePresentConsumer> make_consumer() override;

  // Test handle: records for the running session `name` of a consumer of this object; 4201 when
  // there is none.
  std::uint32_t push_present(std::u16string_view name, PresentEvent present);
  std::uint32_t push_process_event(std::u16string_view name, ProcessEvent event);
  // Records the running session `name` could not keep (0 without such a session).
  [[nodiscard]] std::uint64_t lost_records(std::u16string_view name) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

[[nodiscard]] std::unique_ptr<FramePresents> make_frame_presents(const std::filesystem::path& root);

}  // namespace vexa::platform::host
