/*
 * Builds each record as a fresh JSON object, turning string views into owned strings before they
 * are stored.
 */
#include "src/contract/app_records.h"

namespace vexa::app::contract {

json::Value capabilities_record(std::string_view platform, bool available) {
  json::Value out = json::Value::object();
  // Stored as given, with no check against kPlatformNames.
  out["platform"] = std::string(platform);
  // One value goes to every name, so even with false the object lists all 14 flags.
  for (auto name : kCapabilityNames) out[std::string(name)] = available;
  return out;
}

json::Value build_info_record(const BuildInfo& info) {
  json::Value out = json::Value::object();
  out["version"] = info.version;
  out["build_date"] = info.build_date;
  out["profile"] = info.profile;
  out["branch"] = info.branch;
  return out;
}

json::Value option_changed_record(std::string_view key, const json::Value& value) {
  json::Value out = json::Value::object();
  out["key"] = std::string(key);
  out["value"] = value;
  return out;
}

json::Value service_connection_changed_record(bool connected) { return json::Value{{"connected", connected}}; }

}  // namespace vexa::app::contract
