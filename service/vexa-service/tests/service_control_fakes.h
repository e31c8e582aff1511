#pragma once
// Fakes of service control's two outside objects: a service table that acts like the manager
// (a stop stops, a disabled service refuses a plain start) and records every call, and a ledger
// store that can refuse saves.

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/vexa-service/src/background_control/service_control/platform.h"
#include "service/vexa-service/src/background_control/stopped_services_store.h"

namespace vexa::service::background_control::testing {

struct FakeService {
  std::uint32_t state = platform::svc::kRunning;
  StartupType type = StartupType::Manual;
  std::uint32_t pid = 1000;
};

class FakeServicePlatform final : public ServiceControlPlatform {
 public:
  std::map<std::string, FakeService> services;  // key: name as installed (listing order)
  std::set<std::string> failing;                // "stop:Name", "start:Name", "set:Name", "query:Name", "list"
  std::vector<std::string> calls;               // "stop Name", "set Name 1", ...
  std::set<std::string> late_stops;             // accept a stop but still list RUNNING until finish_late_stops

  std::optional<std::vector<InstalledService>> list_services() override {
    calls.push_back("list");
    if (failing.contains("list")) return std::nullopt;
    std::vector<InstalledService> out;
    for (const auto& [name, s] : services)
      out.push_back({name, s.state, s.state == platform::svc::kStopped ? 0u : s.pid});
    return out;
  }
  std::optional<StartupType> query_startup_type(std::string_view name) override {
    auto* s = find(name, "query");
    if (s == nullptr) return std::nullopt;
    return s->type;
  }
  bool set_startup_type(std::string_view name, StartupType type) override {
    calls.push_back("set " + std::string(name) + " " + std::to_string(static_cast<int>(type)));
    auto* s = find(name, "set");
    if (s == nullptr) return false;
    s->type = type;
    return true;
  }
  bool stop(std::string_view name) override {
    calls.push_back("stop " + std::string(name));
    auto* s = find(name, "stop");
    if (s == nullptr || s->state != platform::svc::kRunning) return false;
    if (late_stops.contains(std::string(name))) {
      stopping_.insert(std::string(name));
      return true;
    }
    s->state = platform::svc::kStopped;
    return true;
  }
  void finish_late_stops() {
    for (const auto& name : stopping_) services[name].state = platform::svc::kStopped;
    stopping_.clear();
  }
  bool start(std::string_view name) override {
    calls.push_back("start " + std::string(name));
    auto* s = find(name, "start");
    if (s == nullptr) return false;
    if (s->state == platform::svc::kStopped) s->state = platform::svc::kRunning;
    return true;  // a disabled service is enabled for this one start
  }
  bool start_runtime_only(std::string_view name) override {
    calls.push_back("start_runtime_only " + std::string(name));
    auto* s = find(name, "start");
    if (s == nullptr || s->type == StartupType::Disabled) return false;
    s->state = platform::svc::kRunning;
    return true;
  }
  // Calls that changed something (set, stop, start), in order.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [](const std::string& c) { return c != "list"; });
    return out;
  }

 private:
  FakeService* find(std::string_view name, std::string_view op) {
    if (failing.contains(std::string(op) + ":" + std::string(name))) return nullptr;
    auto it = services.find(std::string(name));
    return it == services.end() ? nullptr : &it->second;
  }
  std::set<std::string> stopping_;
};

class FakeLedgerStore final : public StoppedServicesLedgerStore {
 public:
  std::optional<std::vector<StoppedService>> stored;  // nullopt: no key
  bool fail_saves = false;
  bool fail_loads = false;
  bool discarded = false;
  int saves = 0;

  std::expected<std::vector<StoppedService>, StoppedServicesReadFailure> load() override {
    if (fail_loads) return std::unexpected(StoppedServicesReadFailure::Unavailable);
    return stored.value_or(std::vector<StoppedService>{});
  }
  std::expected<void, StoppedServicesReadFailure> save(const std::vector<StoppedService>& entries) override {
    if (fail_saves) return std::unexpected(StoppedServicesReadFailure::Unavailable);
    ++saves;
    stored = entries;
    return {};
  }
  std::expected<void, StoppedServicesReadFailure> clear() override {
    if (fail_saves) return std::unexpected(StoppedServicesReadFailure::Unavailable);
    stored.reset();
    return {};
  }
  bool take_discarded() override { return std::exchange(discarded, false); }
};

}  // namespace vexa::service::background_control::testing
