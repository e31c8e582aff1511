#pragma once
// A vendor sensor library for tests: records every call, exports what the test says, and answers
// initialise, count and report with the test's values.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/sensor_library.h"

namespace vexa::sensor_worker::testing {

struct FakeLibraryState {
  std::mutex mu;
  std::vector<std::string>
      calls;  // "load", "resolve 334", "init 0x184c0", "refresh", "count", "refresh_sensor 3", "shutdown", "unload"
  std::set<std::uint16_t> missing_exports;
  std::uint32_t resolve_error = 127;
  std::optional<std::uint32_t> load_error;
  std::int32_t init_result = 0;
  std::int32_t sensor_count = 4;

  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

class FakeModule final : public platform::SensorLibraryModule {
 public:
  explicit FakeModule(std::shared_ptr<FakeLibraryState> state) : state_(std::move(state)) {}
  ~FakeModule() override { state_->record("unload"); }
  platform::WinResult<platform::SensorEntryPoint> resolve_ordinal(std::uint16_t ordinal) override {
    state_->record(fmt::format("resolve {}", ordinal));
    if (state_->missing_exports.contains(ordinal)) return std::unexpected(platform::WinError{state_->resolve_error});
    return platform::SensorEntryPoint{ordinal};
  }
  std::int32_t call_with_flags(platform::SensorEntryPoint, std::uint32_t flags) override {
    state_->record(fmt::format("init {:#x}", flags));
    return state_->init_result;
  }
  std::int32_t call(platform::SensorEntryPoint entry) override {
    switch (entry.ordinal) {
      case 334: state_->record("shutdown"); return 0;
      case 320: state_->record("refresh"); return 0;
      case 815: state_->record("count"); return state_->sensor_count;
      default: state_->record(fmt::format("call {}", entry.ordinal)); return 0;
    }
  }
  std::int32_t call_with_index(platform::SensorEntryPoint, std::int32_t index) override {
    state_->record(fmt::format("refresh_sensor {}", index));
    return 0;
  }
  std::int32_t call_read(platform::SensorEntryPoint, std::uint32_t, std::int32_t, std::int32_t,
                         platform::sensor_vendor::SENSOR_READ_RESULT*) override {
    return 0;
  }
  std::int32_t call_with_buffer(platform::SensorEntryPoint, std::uint8_t*, std::int32_t*) override { return -1; }

 private:
  std::shared_ptr<FakeLibraryState> state_;
};

class FakeLoader final : public platform::SensorLibraryLoader {
 public:
  explicit FakeLoader(std::shared_ptr<FakeLibraryState> state) : state_(std::move(state)) {}
  platform::WinResult<std::unique_ptr<platform::SensorLibraryModule>> load(std::string_view file_name) override {
    state_->record(fmt::format("load {}", file_name));
    if (state_->load_error) return std::unexpected(platform::WinError{*state_->load_error});
    return std::make_unique<FakeModule>(state_);
  }

 private:
  std::shared_ptr<FakeLibraryState> state_;
};

}  // namespace vexa::sensor_worker::testing
