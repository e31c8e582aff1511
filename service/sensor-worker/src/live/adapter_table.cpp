/*
 * Joins interface rows to network devices by exact description text, so a device without a
 * matching row is left out.
 */
#include "service/sensor-worker/src/live/adapter_table.h"

#include <map>

#include "libs/platform/network_interfaces.h"

namespace vexa::sensor_worker {

AdapterTable enumerate_network_adapters(platform::NetworkInterfaces& interfaces) {
  // description -> the last interface row with it
  std::map<std::string, platform::InterfaceRow> rows_by_description;
  // On failure the map stays empty and nothing can join; of rows sharing a description, the last
  // wins.
  if (auto rows = interfaces.interface_table()) {
    for (auto& row : *rows) rows_by_description.insert_or_assign(row.description, row);
  }
  AdapterTable table;
  auto devices = interfaces.network_device_descriptions();
  if (!devices) return table;
  for (const auto& description : *devices) {
    if (!description) continue;
    const auto row = rows_by_description.find(*description);
    if (row == rows_by_description.end()) continue;
    AdapterInfo info;
    // One non-zero direction is enough to keep the pair, as in {0, 1000}; only 0 and 0 leave it
    // unset.
    if (row->second.receive_link_speed != 0 || row->second.transmit_link_speed != 0) {
      info.link_speed = std::pair{row->second.receive_link_speed, row->second.transmit_link_speed};
    }
    info.alias = row->second.alias;
    bool replaced = false;
    for (auto& entry : table) {
      if (entry.description == *description) {
        entry.info = info;
        replaced = true;
        break;
      }
    }
    if (!replaced) table.push_back(AdapterEntry{*description, std::move(info)});
  }
  return table;
}

const AdapterTable& LazyAdapterTable::get() {
  // A table given to the constructor has already used up the flag, so it is not rebuilt here.
  std::call_once(once_, [this] {
    if (interfaces_ != nullptr) table_ = enumerate_network_adapters(*interfaces_);
  });
  return table_;
}

}  // namespace vexa::sensor_worker
