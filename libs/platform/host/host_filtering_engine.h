#pragma once
// The filtering platform on this machine: its objects live in "<root>/wfp.db" (SQLite), shared by
// every process of a run, and outlive the handles and processes that added them. Each engine
// handle has its own connection; a transaction is a write transaction of that connection, so an
// abort restores exactly what was there at begin and a commit appears at once to everybody.
// Filter and provider-context ids come from AUTOINCREMENT columns: non-zero, rising, never reused.
//
// Faults (faults.h), facility "wfp": open, close, begin, commit, abort, add_sublayer, get_sublayer,
// delete_sublayer, add_filter, delete_filter, enum, add_callout, delete_callout,
// add_provider_context, delete_provider_context, app_id. The qualifier of add_filter is the
// sublayer key's text ("{3F9A1C27-...}"), of add_sublayer, get_sublayer and delete_sublayer the
// sublayer key, of delete_filter the filter id.
//
// Test handles: `register_callout_key` stands for a callout driver registering its callout (only
// then can the callout be added); `read_wfp_state` and `evaluate_flow` read back what the
// programs installed and decide a flow the way the platform would (`wfp.exe dump` / `wfp.exe check`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/filtering_engine.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<FilteringEngine> make_host_filtering_engine(const std::filesystem::path& root);

// What a callout driver does at load: makes `key` known, so that FwpmCalloutAdd0 may add it.
[[nodiscard]] WinResult<void> register_callout_key(const std::filesystem::path& root, const Guid& key);
// A driver that registers `key` at `at` (wall time, so that every process of the run agrees).
[[nodiscard]] WinResult<void> schedule_callout_registration(const std::filesystem::path& root, const Guid& key,
                                                            std::chrono::system_clock::time_point at);
// What a driver does at unload: `key` is unknown again (callouts already added stay).
[[nodiscard]] WinResult<void> unregister_callout_key(const std::filesystem::path& root, const Guid& key);

// The application id this machine derives from a path, without looking at the file: the path with
// "/" as "\", a leading "\\?\" dropped and ASCII letters lowered, its drive "X:" replaced by
// "\device\harddiskvolumeN" (N = 1 for A:), as UTF-16LE with a terminating NUL.
[[nodiscard]] ByteBlob host_app_id(std::string_view path);

struct WfpState {
  std::vector<Sublayer> sublayers;
  std::vector<Filter> filters;  // in id order
  std::vector<Callout> callouts;
  std::vector<ProviderContext> provider_contexts;
};
[[nodiscard]] WinResult<WfpState> read_wfp_state(const std::filesystem::path& root);
// {"sublayers":[...],"filters":[...],"callouts":[...],"provider_contexts":[...]}.
[[nodiscard]] nlohmann::ordered_json wfp_state_json(const WfpState& state);
[[nodiscard]] nlohmann::ordered_json filter_json(const Filter& filter);

// A connection as the ALE layers see it.
struct Flow {
  Layer layer = Layer::AleAuthConnectV4;
  std::optional<ByteBlob> app_id;
  std::uint8_t protocol = 6;
  IpAddress remote_address = Ipv4Address{};
  std::uint16_t remote_port = 0;
  std::optional<IpAddress> local_address;
  std::optional<std::uint64_t> local_interface;
};

enum class FlowVerdict : std::uint8_t { Permit, Block, Callout };
[[nodiscard]] std::string_view flow_verdict_name(FlowVerdict verdict);

struct SublayerVerdict {
  Guid sublayer;
  FlowVerdict verdict = FlowVerdict::Permit;
  const Filter* filter = nullptr;
};

struct FlowDecision {
  FlowVerdict verdict = FlowVerdict::Permit;
  const Filter* filter = nullptr;          // the deciding filter; none when nothing matched
  std::vector<SublayerVerdict> sublayers;  // every sublayer with a matching filter, heaviest first
};

// Within a sublayer the matching filter of the highest weight decides (the earlier one on equal
// weights); across sublayers a block wins, then a callout, then a permit; no match permits.
// Conditions on different fields must all match; several conditions on one field match when any
// does. The pointers refer into `filters`.
[[nodiscard]] FlowDecision evaluate_flow(std::span<const Filter> filters, std::span<const Sublayer> sublayers,
                                         const Flow& flow);
[[nodiscard]] bool filter_matches(const Filter& filter, const Flow& flow);

}  // namespace vexa::platform::host
