#pragma once
// The machine's network devices with their interface alias and link speeds, keyed by device
// description: the interface table joined with the present network-class devices. Built once per
// worker process, on first use, and never changed afterwards, so readers need no lock once it is
// built; `LazyAdapterTable` guards the one build. Adapters that appear later are not in it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::platform {
class NetworkInterfaces;
}

namespace vexa::sensor_worker {

struct AdapterInfo {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> link_speed;  // receive, transmit; bits per second
  std::string alias;
};

struct AdapterEntry {
  std::string description;
  AdapterInfo info;
};

// Entries in the order the device enumeration first met their description; a later device with
// the same description replaces the earlier entry in place.
using AdapterTable = std::vector<AdapterEntry>;

// Every failure is absorbed: a failed interface table or device enumeration gives fewer (or no)
// entries.
[[nodiscard]] AdapterTable enumerate_network_adapters(platform::NetworkInterfaces& interfaces);

class LazyAdapterTable {
 public:
  explicit LazyAdapterTable(platform::NetworkInterfaces* interfaces) : interfaces_(interfaces) {}
  // A table given outright (tests, or a caller that built it already).
  explicit LazyAdapterTable(AdapterTable table) : interfaces_(nullptr), table_(std::move(table)) {
    std::call_once(once_, [] {});
  }

  // Builds the table on the first call; callers meeting the build wait for it.
  [[nodiscard]] const AdapterTable& get();

 private:
  platform::NetworkInterfaces* interfaces_;
  std::once_flag once_;
  AdapterTable table_;
};

}  // namespace vexa::sensor_worker
