/*
 * Turns JSON values and plain names into enumeration values by looking up their position in a name
 * table and casting it. The public functions differ just in the table and the accepted forms they
 * pass to read_as or from_name, and errors from the lookup are handed on unchanged.
 */
#include "src/contract/optimizer_identifiers.h"

#include "src/contract/unit_variant.h"

namespace vexa::app::contract {
namespace {

// The cast is right only while the names stand in the order of the enumerators: "RestartAdapter"
// is at index 3 of kNetworkToolNames and so becomes NetworkTool::RestartAdapter.
template <class E, std::size_t N>
std::expected<E, json::JsonError> read_as(const json::Value& v, const std::array<std::string_view, N>& names,
                                          UnitVariantForms forms) {
  auto index = read_unit_variant(v, names, forms);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

template <class E, std::size_t N>
std::expected<E, json::JsonError> from_name(std::string_view name, const std::array<std::string_view, N>& names) {
  auto index = unit_variant_index(name, names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// Only these types take a bare index, so reordering their names would change the meaning of
// reports already stored by index.
constexpr UnitVariantForms kStoredIdentifier{.empty_object = true, .index = true};
constexpr UnitVariantForms kBufferedName{.empty_object = true, .index = false};

}  // namespace

std::expected<ipc::OptimizerTweak, json::JsonError> read_optimizer_tweak(const json::Value& v) {
  return read_as<ipc::OptimizerTweak>(v, kOptimizerTweakNames, kStoredIdentifier);
}

std::expected<ipc::OptimizerServiceStartupType, json::JsonError> read_startup_type(const json::Value& v) {
  return read_as<ipc::OptimizerServiceStartupType>(v, kStartupTypeNames, kStoredIdentifier);
}

std::expected<ipc::RegistryHive, json::JsonError> read_registry_hive(const json::Value& v) {
  return read_as<ipc::RegistryHive>(v, kRegistryHiveNames, kBufferedName);
}

std::expected<ipc::OptimizerServiceState, json::JsonError> read_optimizer_service_state(const json::Value& v) {
  return read_as<ipc::OptimizerServiceState>(v, kServiceStateNames, kBufferedName);
}

std::expected<ipc::OptimizerErrorSeverity, json::JsonError> read_error_severity(const json::Value& v) {
  // The empty forms turn on neither the empty object nor the index.
  return read_as<ipc::OptimizerErrorSeverity>(v, kErrorSeverityNames, {});
}

std::expected<NetworkTool, json::JsonError> read_network_tool(const json::Value& v) {
  return read_as<NetworkTool>(v, kNetworkToolNames, {});
}

std::expected<DriftStatus, json::JsonError> read_drift_status(const json::Value& v) {
  return read_as<DriftStatus>(v, kDriftStatusNames, {});
}

std::expected<ipc::OptimizerTweak, json::JsonError> optimizer_tweak_from_name(std::string_view name) {
  return from_name<ipc::OptimizerTweak>(name, kOptimizerTweakNames);
}

std::expected<ipc::OptimizerServiceStartupType, json::JsonError> startup_type_from_name(std::string_view name) {
  return from_name<ipc::OptimizerServiceStartupType>(name, kStartupTypeNames);
}

// Gives a string value, never an index, so what is written here reads back through
// read_startup_type.
json::Value startup_type_to_string(ipc::OptimizerServiceStartupType type) {
  return json::Value(std::string(name_of(type)));
}

}  // namespace vexa::app::contract
