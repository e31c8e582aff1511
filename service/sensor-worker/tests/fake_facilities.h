#pragma once
// Fakes of the operating-system facilities the live collector reads: memory counters, volumes,
// physical drives and network interfaces, with the byte layouts Windows answers in.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/network_interfaces.h"
#include "libs/platform/perf_counters.h"
#include "libs/platform/storage_devices.h"
#include "libs/platform/volumes.h"

namespace vexa::sensor_worker::testing {

struct FakePerfCounters final : platform::PerfCounters {
  std::vector<std::int64_t> values{1'000'000'000, 500'000'000, 250'000'000};
  std::uint32_t status = 0;
  bool fail_open = false;
  bool fail_collect = false;
  int opened = 0;
  int collected = 0;

  struct Query final : platform::PerfQuery {
    FakePerfCounters* owner;
    std::uint32_t next = 0;
    explicit Query(FakePerfCounters* o) : owner(o) {}
    platform::WinResult<platform::PerfCounterId> add_english_counter(std::string_view) override { return next++; }
    platform::WinResult<void> collect() override {
      owner->collected += 1;
      if (owner->fail_collect) return std::unexpected(platform::WinError{platform::pdh::kNoData});
      return {};
    }
    platform::WinResult<platform::PerfCounterValue> formatted_large(platform::PerfCounterId id) override {
      return platform::PerfCounterValue{owner->status, owner->values.at(id)};
    }
  };
  platform::WinResult<std::unique_ptr<platform::PerfQuery>> open_query() override {
    if (fail_open) return std::unexpected(platform::WinError{platform::pdh::kNoData});
    opened += 1;
    return std::make_unique<Query>(this);
  }
};

inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}

struct FakeVolume {
  std::string name;
  platform::DriveType type = platform::DriveType::Fixed;
  std::vector<std::uint32_t> disks;
  bool extents_fail = false;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

struct FakeVolumes final : platform::Volumes {
  std::vector<FakeVolume> volumes;
  bool enumerate_fails = false;
  int extent_calls = 0;

  const FakeVolume* find(std::string_view name) const {
    for (const auto& v : volumes) {
      std::string_view bare = v.name;
      while (!bare.empty() && bare.back() == '\\') bare.remove_suffix(1);
      if (v.name == name || bare == name) return &v;
    }
    return nullptr;
  }
  platform::WinResult<std::vector<std::string>> enumerate() override {
    if (enumerate_fails) return std::unexpected(platform::WinError{platform::win::kAccessDenied});
    std::vector<std::string> names;
    for (const auto& v : volumes) names.push_back(v.name);
    return names;
  }
  platform::DriveType drive_type(std::string_view name) override { return find(name)->type; }
  std::uint32_t logical_drives() override { return 0; }
  platform::WinResult<std::vector<std::uint8_t>> disk_extents(std::string_view path, std::size_t capacity) override {
    extent_calls += 1;
    const auto* v = find(path);
    if (v == nullptr || v->extents_fail) return std::unexpected(platform::WinError{platform::win::kNotReady});
    const std::size_t size = 8 + 24 * v->disks.size();
    if (size > capacity) return std::unexpected(platform::WinError{platform::win::kMoreData});
    std::vector<std::uint8_t> out(size, 0);
    put32(out, 0, static_cast<std::uint32_t>(v->disks.size()));
    for (std::size_t i = 0; i < v->disks.size(); ++i) put32(out, 8 + 24 * i, v->disks[i]);
    return out;
  }
  platform::WinResult<platform::VolumeSpace> free_space(std::string_view name) override {
    const auto* v = find(name);
    return platform::VolumeSpace{v->total, v->free, v->free};
  }
};

struct FakeDrive {
  std::string descriptor_serial;
  std::uint32_t bus_type = platform::kBusTypeSata;
  std::string nvme_serial;  // 20 bytes used, space padded
  std::int64_t length = 0;
};

struct FakeStorage final : platform::StorageDevices {
  std::map<std::uint32_t, FakeDrive> drives;
  std::vector<std::uint32_t> opened;

  struct Drive final : platform::PhysicalDrive {
    FakeDrive d;
    explicit Drive(FakeDrive drive) : d(std::move(drive)) {}
    platform::WinResult<std::vector<std::uint8_t>> device_descriptor(std::size_t) override {
      std::vector<std::uint8_t> b(40, 0);
      put32(b, 0, 1);
      put32(b, 28, d.bus_type);
      if (!d.descriptor_serial.empty()) {
        put32(b, 24, static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), d.descriptor_serial.begin(), d.descriptor_serial.end());
        b.push_back(0);
      }
      put32(b, 4, static_cast<std::uint32_t>(b.size()));
      return b;
    }
    platform::WinResult<std::vector<std::uint8_t>> nvme_identify_controller() override {
      std::vector<std::uint8_t> b(platform::kNvmeQueryBufferSize, 0);
      put32(b, 0, 48);
      put32(b, 4, 48);
      put32(b, 24, 40);
      put32(b, 28, 4096);
      std::string serial = d.nvme_serial;
      serial.resize(20, ' ');
      std::memcpy(b.data() + 8 + 40 + 4, serial.data(), 20);
      return b;
    }
    platform::WinResult<std::vector<std::uint8_t>> length_info() override {
      std::vector<std::uint8_t> b(8);
      std::memcpy(b.data(), &d.length, 8);
      return b;
    }
  };
  platform::WinResult<std::unique_ptr<platform::PhysicalDrive>> open_physical_drive(std::uint32_t number) override {
    opened.push_back(number);
    const auto it = drives.find(number);
    if (it == drives.end()) return std::unexpected(platform::WinError{platform::win::kFileNotFound});
    return std::make_unique<Drive>(it->second);
  }
};

struct FakeInterfaces final : platform::NetworkInterfaces {
  std::vector<platform::InterfaceRow> rows;
  std::vector<std::optional<std::string>> devices;
  bool devices_fail = false;
  int calls = 0;
  platform::WinResult<std::vector<platform::InterfaceRow>> interface_table() override {
    calls += 1;
    return rows;
  }
  platform::WinResult<std::vector<std::optional<std::string>>> network_device_descriptions() override {
    if (devices_fail) return std::unexpected(platform::WinError{platform::win::kAccessDenied});
    return devices;
  }
};

}  // namespace vexa::sensor_worker::testing
