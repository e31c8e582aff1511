#include "libs/platform/host/host_event_log.h"

#include <array>
#include <fstream>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/wmi.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kEventClass = "Win32_NTLogEvent";
constexpr std::array<std::string_view, 4> kChannels = {"Application", "System", "Security", "Setup"};

std::optional<std::string_view> known_channel(std::string_view path) {
  for (const auto channel : kChannels)
    if (platform::iequals(channel, path)) return channel;
  return std::nullopt;
}

class HostEventLog final : public EventLog {
 public:
  explicit HostEventLog(std::filesystem::path root) : root_(std::move(root)), faults_(root_), wmi_(root_) {}

  WinResult<void> clear_log(std::string_view channel_path) override {
    const auto channel = known_channel(channel_path);
    if (!channel) return std::unexpected(WinError{kEvtChannelNotFound});
    if (auto fault = faults_.take("eventlog", "clear", platform::ascii_lower(*channel))) return std::unexpected(*fault);
    auto events = wmi_.read_class(kCimv2Namespace, kEventClass);
    if (!events) return std::unexpected(events.error());
    if (*events) {
      auto& instances = (*events)->instances;
      std::erase_if(instances, [&](const nlohmann::ordered_json& event) {
        const auto logfile = event.find("Logfile");
        return logfile != event.end() && logfile->is_string() &&
               platform::iequals(logfile->get<std::string>(), *channel);
      });
      if (auto stored = wmi_.set_class(kCimv2Namespace, **events); !stored) return stored;
    }
    std::error_code ec;
    std::filesystem::create_directories(root_ / "event_logs", ec);
    std::ofstream(root_ / "event_logs" / "cleared", std::ios::app) << *channel << '\n';
    return {};
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
  HostWmi wmi_;
};

}  // namespace

std::shared_ptr<EventLog> make_event_log(const std::filesystem::path& root) {
  return std::make_shared<HostEventLog>(root);
}

std::vector<std::string> cleared_channels(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::ifstream in(root / "event_logs" / "cleared");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace vexa::platform::host
