#pragma once
// Small fakes shared by the process monitor's tests: a CPU-set facility answering from a record
// list, and a games registry.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/cpu_sets.h"
#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::process_monitor::testing {

class FakeCpuSets final : public platform::CpuSetRecordsOnly {
 public:
  explicit FakeCpuSets(std::vector<platform::CpuSetRecord> records) : records_(std::move(records)) {}
  int system_calls = 0;
  std::optional<platform::WinError> fail_fill;

  platform::WinResult<void> get_system_cpu_set_information(std::span<std::uint8_t> buffer,
                                                           std::uint32_t& returned_length) override {
    ++system_calls;
    std::vector<std::uint8_t> bytes;
    for (const auto& r : records_) platform::append_cpu_set_record(bytes, r);
    returned_length = static_cast<std::uint32_t>(bytes.size());
    if (buffer.size() < bytes.size() || (buffer.empty() && bytes.empty() && system_calls == 1))
      return std::unexpected(platform::WinError{platform::win::kInsufficientBuffer});
    if (fail_fill) return std::unexpected(*fail_fill);
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return {};
  }
  std::uint32_t active_processor_count() override { return static_cast<std::uint32_t>(records_.size()); }

 private:
  std::vector<platform::CpuSetRecord> records_;
};

// Records for `count` processors of `group` starting at index `first`, ids from `first_id`.
inline std::vector<platform::CpuSetRecord> group_records(std::uint16_t group, int first, int count,
                                                         std::uint32_t first_id) {
  std::vector<platform::CpuSetRecord> out;
  for (int i = 0; i < count; ++i) {
    platform::CpuSetRecord r;
    r.id = first_id + static_cast<std::uint32_t>(i);
    r.group = group;
    r.logical_processor_index = static_cast<std::uint8_t>(first + i);
    r.core_index = static_cast<std::uint8_t>((first + i) / 2 * 2);
    out.push_back(r);
  }
  return out;
}

// "<key>.exe" -> (key, title).
inline GamesRegistryLookup fake_registry(std::map<std::string, std::string> games) {
  auto table = std::make_shared<std::map<std::string, std::string>>(std::move(games));
  return [table](std::string_view exe) -> std::optional<RegistryGame> {
    std::string key(exe.substr(0, exe.size() - 4));
    auto it = table->find(key);
    if (it == table->end()) return std::nullopt;
    return RegistryGame{it->first, it->second};
  };
}

}  // namespace vexa::service::process_monitor::testing
