#pragma once
// `OptimizerRequest`: every optimizer, health, network and machine-wide customisation request the
// desktop asks the service's optimizer host to carry out with system rights (the payload of
// `ClientMessage` 0). Wire indices start at 1: index 0 is unassigned and refused like an index past
// the last one. Field order and indices are fixed (append only).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/ipc/verification_contract.h"
#include "common/ipc/wire.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

// One scheduled task to set.
struct ScheduledTaskSetting {
  static constexpr std::string_view kTypeName = "ScheduledTaskSetting";
  std::string task_path;
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("task_path", r.task_path);
    v("enabled", r.enabled);
  }
  friend bool operator==(const ScheduledTaskSetting&, const ScheduledTaskSetting&) = default;
};

// The configuration of one optimizer run. An absent option leaves that setting untouched; the
// same names are the JSON keys of the front-end's configuration.
struct OptimizerConfig {
  static constexpr std::string_view kTypeName = "OptimizerConfig";
  std::vector<std::string> debloat;
  std::vector<ScheduledTaskSetting> scheduler;
  // Service name → requested change; a name repeated on the wire keeps the later value.
  std::map<std::string, std::optional<bool>> services;
  std::optional<std::uint32_t> priority_separation;
  std::optional<bool> hibernation_enabled;
  std::optional<bool> telemetry_enabled;
  std::optional<bool> copilot_enabled;
  std::optional<bool> fullscreen_optimizations_enabled;
  std::optional<bool> memory_integrity_enabled;
  std::optional<bool> game_mode_dvr_enabled;
  std::optional<bool> hags_enabled;
  std::optional<bool> vrr_enabled;
  std::optional<bool> windowed_optimizations_enabled;
  std::optional<bool> news_and_interests_enabled;
  std::optional<bool> input_lag_optimizations_enabled;
  std::optional<bool> timer_coalescing_enabled;
  std::optional<bool> max_prerendered_frames_enabled;
  std::optional<bool> custom_power_plan_enabled;
  std::optional<bool> widgets_enabled;
  std::optional<std::uint32_t> system_responsiveness;
  std::optional<std::uint32_t> game_priority;
  std::optional<std::uint32_t> background_priority;
  std::optional<bool> skip_restore_points;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    // Service budget reservations per item: text 24, (text, bool) 32, map entry 32.
    v("debloat", r.debloat, codec::Reserve{24});
    v("scheduler", r.scheduler, codec::Reserve{32});
    v("services", r.services, codec::Reserve{32});
    v("priority_separation", r.priority_separation);
    v("hibernation_enabled", r.hibernation_enabled);
    v("telemetry_enabled", r.telemetry_enabled);
    v("copilot_enabled", r.copilot_enabled);
    v("fullscreen_optimizations_enabled", r.fullscreen_optimizations_enabled);
    v("memory_integrity_enabled", r.memory_integrity_enabled);
    v("game_mode_dvr_enabled", r.game_mode_dvr_enabled);
    v("hags_enabled", r.hags_enabled);
    v("vrr_enabled", r.vrr_enabled);
    v("windowed_optimizations_enabled", r.windowed_optimizations_enabled);
    v("news_and_interests_enabled", r.news_and_interests_enabled);
    v("input_lag_optimizations_enabled", r.input_lag_optimizations_enabled);
    v("timer_coalescing_enabled", r.timer_coalescing_enabled);
    v("max_prerendered_frames_enabled", r.max_prerendered_frames_enabled);
    v("custom_power_plan_enabled", r.custom_power_plan_enabled);
    v("widgets_enabled", r.widgets_enabled);
    v("system_responsiveness", r.system_responsiveness);
    v("game_priority", r.game_priority);
    v("background_priority", r.background_priority);
    v("skip_restore_points", r.skip_restore_points);
  }
  friend bool operator==(const OptimizerConfig&, const OptimizerConfig&) = default;
};

// The desktop's network commands that need system rights (ShowIpInfo and WifiProfileClear run in
// the desktop and never come here).
enum class NetworkAdminRequest : std::uint8_t { FlushDns, RestartAdapter, NetworkReset };
constexpr auto codec_enum(NetworkAdminRequest) {
  return codec::EnumDescription<3>{"NetworkAdminRequest", {"FlushDns", "RestartAdapter", "NetworkReset"}};
}

// Where a machine-wide startup entry lives (the two per-user locations are changed by the desktop
// itself).
enum class MachineStartupSource : std::uint8_t {
  MachineRun,           // HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
  MachineRun32,         // its WOW6432Node counterpart
  CommonStartupFolder,  // the all-users Startup folder
};
constexpr auto codec_enum(MachineStartupSource) {
  return codec::EnumDescription<3>{"MachineStartupSource", {"MachineRun", "MachineRun32", "CommonStartupFolder"}};
}

namespace admin_op {
// Indices 0 to 9: the requested state of one machine-wide Windows setting, named after its key in
// the desktop's personalisation catalogue.
VEXA_ONE_FIELD_RECORD(RecommendedSection, "RecommendedSection", bool, enabled)    // "start.recommendedSection"
VEXA_ONE_FIELD_RECORD(TaskbarWidgets, "TaskbarWidgets", bool, enabled)            // "taskbar.widgets"
VEXA_ONE_FIELD_RECORD(DelayFeatureUpdates, "DelayFeatureUpdates", bool, enabled)  // "system.delayFeatureUpdates"
VEXA_ONE_FIELD_RECORD(BlockAutoRestart, "BlockAutoRestart", bool, enabled)        // "system.blockAutoRestart"
VEXA_ONE_FIELD_RECORD(LocationServices, "LocationServices", bool, enabled)        // "privacy.locationServices"
VEXA_ONE_FIELD_RECORD(Recall, "Recall", bool, enabled)                            // "privacy.recall"
VEXA_ONE_FIELD_RECORD(StorageSense, "StorageSense", bool, enabled)                // "system.storageSense"
VEXA_ONE_FIELD_RECORD(WebSearchSuggestions, "WebSearchSuggestions", bool,
                      enabled)                                              // "suggestions.webSearchSuggestions"
VEXA_ONE_FIELD_RECORD(DesktopSpotlight, "DesktopSpotlight", bool, enabled)  // "suggestions.desktopSpotlight"
VEXA_ONE_FIELD_RECORD(SettingsHome, "SettingsHome", bool, enabled)          // "suggestions.settingsHome"

struct MachineStartupItem {
  static constexpr std::string_view kTypeName = "MachineStartupItem";
  MachineStartupSource source = MachineStartupSource::MachineRun;
  std::string name;  // the entry's name within its location
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("source", r.source);
    v("name", r.name);
    v("enabled", r.enabled);
  }
  friend bool operator==(const MachineStartupItem&, const MachineStartupItem&) = default;
};
}  // namespace admin_op

struct WindowsCustomizeAdminOp
    : std::variant<admin_op::RecommendedSection, admin_op::TaskbarWidgets, admin_op::DelayFeatureUpdates,
                   admin_op::BlockAutoRestart, admin_op::LocationServices, admin_op::Recall, admin_op::StorageSense,
                   admin_op::WebSearchSuggestions, admin_op::DesktopSpotlight, admin_op::SettingsHome,
                   admin_op::MachineStartupItem> {
  static constexpr std::string_view kTypeName = "WindowsCustomizeAdminOp";
  using variant::variant;
};

namespace optimizer {
struct RunOptimizer {
  static constexpr std::string_view kTypeName = "RunOptimizer";
  OptimizerConfig config;
  std::string run_id;  // the action run's lifecycle id, copied into every event of the run
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("config", r.config);
    v("run_id", r.run_id);
  }
  friend bool operator==(const RunOptimizer&, const RunOptimizer&) = default;
};

VEXA_ONE_FIELD_RECORD(RunFileVerifier, "RunFileVerifier", std::string, run_id)

// `local_data_dir` / `data_dir`: the signed-in user's LocalAppData and RoamingAppData folders.
struct DeleteTemporaryFiles {
  static constexpr std::string_view kTypeName = "DeleteTemporaryFiles";
  std::string local_data_dir;
  std::string run_id;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("local_data_dir", r.local_data_dir);
    v("run_id", r.run_id);
  }
  friend bool operator==(const DeleteTemporaryFiles&, const DeleteTemporaryFiles&) = default;
};
struct RemoveOneDrive {
  static constexpr std::string_view kTypeName = "RemoveOneDrive";
  std::string data_dir;
  std::string local_data_dir;
  std::string run_id;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("data_dir", r.data_dir);
    v("local_data_dir", r.local_data_dir);
    v("run_id", r.run_id);
  }
  friend bool operator==(const RemoveOneDrive&, const RemoveOneDrive&) = default;
};
VEXA_ONE_FIELD_RECORD(InstallUpdates, "InstallUpdates", std::string, run_id)
VEXA_ONE_FIELD_RECORD(DiskCleanup, "DiskCleanup", std::string, run_id)
// Answered by the program list; the pipe server turns it into a trigger, never the optimizer host.
VEXA_EMPTY_RECORD(ListPrograms, "ListPrograms")
VEXA_EMPTY_RECORD(ClearEventLogs, "ClearEventLogs")
VEXA_ONE_FIELD_RECORD(DisableGameMode, "DisableGameMode", std::string, run_id)
VEXA_EMPTY_RECORD(ResyncTime, "ResyncTime")

struct NetworkAdmin {
  static constexpr std::string_view kTypeName = "NetworkAdmin";
  NetworkAdminRequest request = NetworkAdminRequest::FlushDns;
  std::string run_id;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request", r.request);
    v("run_id", r.run_id);
  }
  friend bool operator==(const NetworkAdmin&, const NetworkAdmin&) = default;
};

// Answered by ServerMessage 24 carrying the same request id.
struct ContractVerification {
  static constexpr std::string_view kTypeName = "ContractVerification";
  std::uint64_t request_id = 0;
  VerificationContract contract;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("contract", r.contract);
  }
  friend bool operator==(const ContractVerification&, const ContractVerification&) = default;
};

// Answered by ServerMessage 25; refused as expired when older than 5000 ms on the service's tick.
struct WindowsCustomizeAdmin {
  static constexpr std::string_view kTypeName = "WindowsCustomizeAdmin";
  std::uint64_t request_id = 0;
  std::uint64_t issued_at_ms = 0;  // the desktop's system tick count when it made the request
  WindowsCustomizeAdminOp op;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("issued_at_ms", r.issued_at_ms);
    v("op", r.op);
  }
  friend bool operator==(const WindowsCustomizeAdmin&, const WindowsCustomizeAdmin&) = default;
};

// Answered at once by ServerMessage 29, which carries the token back.
struct OptimizerPing {
  static constexpr std::string_view kTypeName = "OptimizerPing";
  std::string token;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("token", r.token);
  }
  friend bool operator==(const OptimizerPing&, const OptimizerPing&) = default;
};
}  // namespace optimizer

// Alternatives in wire order from index 1.
struct OptimizerRequest
    : std::variant<optimizer::RunOptimizer, optimizer::RunFileVerifier, optimizer::DeleteTemporaryFiles,
                   optimizer::RemoveOneDrive, optimizer::InstallUpdates, optimizer::DiskCleanup,
                   optimizer::ListPrograms, optimizer::ClearEventLogs, optimizer::DisableGameMode,
                   optimizer::ResyncTime, optimizer::NetworkAdmin, optimizer::ContractVerification,
                   optimizer::WindowsCustomizeAdmin, optimizer::OptimizerPing> {
  static constexpr std::string_view kTypeName = "OptimizerRequest";
  static constexpr std::uint32_t kFirstIndex = 1;
  using variant::variant;
};

template <typename Enc>
void write(Enc& e, const OptimizerRequest& v) {
  write_offset_union(e, v);
}
inline codec::DecodeResult<void> read(codec::Decoder& d, OptimizerRequest& v, std::uint64_t = 0) {
  return read_offset_union(d, v);
}

}  // namespace vexa::ipc
