#pragma once
// The optimizer's identifiers in the front-end's JSON forms and in the stored reports: each value is
// its name (case-sensitive), in the index order the service pipe uses. Which forms a reader takes
// besides the name string:
//   OptimizerTweak, OptimizerServiceStartupType   {"Name": null | {}} and the index (stored reports
//                                                  written by index stay readable)
//   RegistryHive, OptimizerServiceState            {"Name": null | {}}
//   NetworkTool, DriftStatus, OptimizerErrorSeverity {"Name": null}
// `NetworkTool` and `DriftStatus` exist on the desktop only; the others are the pipe library's.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/verification_contract.h"
#include "libs/json/reader.h"

namespace vexa::app::contract {

// The argument of `run_network_command`.
enum class NetworkTool : std::uint8_t { FlushDns, ShowIpInfo, WifiProfileClear, RestartAdapter, NetworkReset };
inline constexpr std::array<std::string_view, 5> kNetworkToolNames = {"FlushDns", "ShowIpInfo", "WifiProfileClear",
                                                                      "RestartAdapter", "NetworkReset"};

// The outcome of one drift check of the optimizer scheduler.
enum class DriftStatus : std::uint8_t { DriftDetected, NoDriftDetected, Inconclusive };
inline constexpr std::array<std::string_view, 3> kDriftStatusNames = {"DriftDetected", "NoDriftDetected",
                                                                      "Inconclusive"};

// The type names of a pipe-library variant's alternatives, in index order.
template <class Variant, std::size_t... I>
constexpr auto names_of_alternatives(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, Variant>::kTypeName...};
}
template <class Variant>
constexpr auto names_of_alternatives() {
  return names_of_alternatives<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});
}
// The `status` of a file verifier result: "verified", "repaired" ... "files_unconfirmed".
inline constexpr auto kFileVerifierResultNames = names_of_alternatives<ipc::FileVerifierResult::variant>();

// The names of a pipe-library enumeration, in index order.
template <class E>
constexpr auto names_of_enum() {
  return codec_enum(E{}).names;
}
inline constexpr auto kOptimizerTweakNames = names_of_enum<ipc::OptimizerTweak>();
inline constexpr auto kStartupTypeNames = names_of_enum<ipc::OptimizerServiceStartupType>();
inline constexpr auto kServiceStateNames = names_of_enum<ipc::OptimizerServiceState>();
inline constexpr auto kRegistryHiveNames = names_of_enum<ipc::RegistryHive>();
inline constexpr auto kErrorSeverityNames = names_of_enum<ipc::OptimizerErrorSeverity>();
inline constexpr auto kScanStatusNames = names_of_enum<ipc::OptimizerScanStatus>();
inline constexpr auto kActionStageNames = names_of_enum<ipc::ActionStage>();
inline constexpr auto kApplicationOperationNames = names_of_enum<ipc::OptimizerApplicationOperation>();
inline constexpr auto kVerificationTransportErrorNames = names_of_enum<ipc::OptimizerVerificationTransportError>();

template <class E>
[[nodiscard]] constexpr std::string_view name_of(E value) {
  return codec_enum(E{}).names[static_cast<std::size_t>(value)];
}
[[nodiscard]] constexpr std::string_view name_of(NetworkTool v) {
  return kNetworkToolNames[static_cast<std::size_t>(v)];
}
[[nodiscard]] constexpr std::string_view name_of(DriftStatus v) {
  return kDriftStatusNames[static_cast<std::size_t>(v)];
}

[[nodiscard]] std::expected<ipc::OptimizerTweak, json::JsonError> read_optimizer_tweak(const json::Value& v);
[[nodiscard]] std::expected<ipc::OptimizerServiceStartupType, json::JsonError> read_startup_type(const json::Value& v);
[[nodiscard]] std::expected<ipc::RegistryHive, json::JsonError> read_registry_hive(const json::Value& v);
[[nodiscard]] std::expected<ipc::OptimizerServiceState, json::JsonError> read_optimizer_service_state(
    const json::Value& v);
[[nodiscard]] std::expected<ipc::OptimizerErrorSeverity, json::JsonError> read_error_severity(const json::Value& v);
[[nodiscard]] std::expected<NetworkTool, json::JsonError> read_network_tool(const json::Value& v);
[[nodiscard]] std::expected<DriftStatus, json::JsonError> read_drift_status(const json::Value& v);

// From a name alone (text): the value, or "unknown variant" listing the names.
[[nodiscard]] std::expected<ipc::OptimizerTweak, json::JsonError> optimizer_tweak_from_name(std::string_view name);
[[nodiscard]] std::expected<ipc::OptimizerServiceStartupType, json::JsonError> startup_type_from_name(
    std::string_view name);

// The start-up type as a JSON text value ("AutoDelayed"), for the report's service results.
[[nodiscard]] json::Value startup_type_to_string(ipc::OptimizerServiceStartupType type);

}  // namespace vexa::app::contract
