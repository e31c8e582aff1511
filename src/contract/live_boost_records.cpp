/*
 * Copies the fields of each pipe payload into a JSON object, with the keys in the order they are
 * listed here. Enumerations go through name_of, which turns a value into its text.
 */
#include "src/contract/live_boost_records.h"

#include <string>

namespace vexa::app::contract {
namespace {

template <typename E>
std::string name_of(E value) {
  // The value is used as an index without a range check, so it must be one of the enumeration's
  // own values.
  return std::string(codec_enum(value).names[static_cast<std::size_t>(value)]);
}

}  // namespace

json::Value service_control_record(const ipc::ServiceControlUpdatePayload& p) {
  return json::Value{
      {"active", p.active}, {"stopped", p.stopped}, {"restored", p.restored}, {"restoredFailed", p.restored_failed}};
}

json::Value background_isolation_record(const ipc::BackgroundIsolationUpdatePayload& p) {
  // Starting from null keeps the layoutConstraint key present when the payload has no constraint.
  json::Value constraint(nullptr);
  if (const auto& c = p.layout_constraint) {
    constraint = json::Value{{"reason", name_of(c->reason)},
                             {"physicalCoreCount", c->physical_core_count},
                             {"selectedLogicalCount", c->selected_logical_count}};
  }
  return json::Value{{"active", p.active},
                     {"isolated", p.isolated},
                     {"cpuSetMasks", p.cpu_set_masks},
                     {"serviceCpuSetMasks", p.service_cpu_set_masks},
                     {"cleared", p.cleared},
                     {"clearedFailed", p.cleared_failed},
                     {"unresolvedCount", p.unresolved_count},
                     {"preset", name_of(p.preset)},
                     {"layoutConstraint", std::move(constraint)}};
}

}  // namespace vexa::app::contract
