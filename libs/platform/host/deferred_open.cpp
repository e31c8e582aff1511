#include "libs/platform/host/deferred_open.h"

#include <mutex>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/scm_manager.h"

namespace vexa::platform::host {
namespace {

// The facility of `root`, opened on first use. `Open` returns WinResult<std::unique_ptr<T>>.
template <typename T>
class Deferred {
 public:
  explicit Deferred(std::filesystem::path root) : root_(std::move(root)) {}
  WinResult<T*> get() {
    std::lock_guard lock(mutex_);
    if (!opened_) {
      auto opened = T::open(root_);
      if (!opened) return std::unexpected(opened.error());
      opened_ = std::move(*opened);
    }
    return opened_.get();
  }

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::unique_ptr<T> opened_;
};

// Keys come from the inner registry and go back to it: they are owned (and closed) by the
// object that opened them, which lives as long as this one.
class DeferredRegistry final : public Registry {
 public:
  explicit DeferredRegistry(std::filesystem::path root) : inner_(std::move(root)) {}

  WinResult<RegistryKey> open_key(const RegistryKey& parent, std::string_view sub_key, std::uint32_t access) override {
    return call([&](Registry& r) { return r.open_key(parent, sub_key, access); });
  }
  WinResult<CreatedRegistryKey> create_key(const RegistryKey& parent, std::string_view sub_key,
                                           std::uint32_t access) override {
    return call([&](Registry& r) { return r.create_key(parent, sub_key, access); });
  }
  WinResult<RegistryValue> query_value(const RegistryKey& key, std::string_view name) override {
    return call([&](Registry& r) { return r.query_value(key, name); });
  }
  WinResult<void> set_value(const RegistryKey& key, std::string_view name, const RegistryValue& value) override {
    return call([&](Registry& r) { return r.set_value(key, name, value); });
  }
  WinResult<void> delete_value(const RegistryKey& key, std::string_view name) override {
    return call([&](Registry& r) { return r.delete_value(key, name); });
  }
  WinResult<std::string> enum_key(const RegistryKey& key, std::uint32_t index) override {
    return call([&](Registry& r) { return r.enum_key(key, index); });
  }
  WinResult<RegistryValueEntry> enum_value(const RegistryKey& key, std::uint32_t index) override {
    return call([&](Registry& r) { return r.enum_value(key, index); });
  }
  WinResult<RegistryKeyInfo> query_info_key(const RegistryKey& key) override {
    return call([&](Registry& r) { return r.query_info_key(key); });
  }
  WinResult<void> delete_key(const RegistryKey& parent, std::string_view sub_key, std::uint32_t view) override {
    return call([&](Registry& r) { return r.delete_key(parent, sub_key, view); });
  }
  WinResult<void> delete_tree(const RegistryKey& parent, std::string_view sub_key) override {
    return call([&](Registry& r) { return r.delete_tree(parent, sub_key); });
  }
  WinResult<std::string> key_path(const RegistryKey& key) override {
    return call([&](Registry& r) { return r.key_path(key); });
  }
  std::optional<std::vector<SubkeyValue>> read_subkey_values(const RegistryKey& key, std::string_view value_name,
                                                             std::uint32_t access) override {
    auto registry = inner_.get();
    if (!registry) return std::nullopt;  // the calls one by one report why
    return (*registry)->read_subkey_values(key, value_name, access);
  }

 protected:
  void close_handle(std::uint64_t) noexcept override {}  // keys are the inner registry's

 private:
  template <typename F>
  auto call(F&& f) -> decltype(f(std::declval<Registry&>())) {
    auto registry = inner_.get();
    if (!registry) return std::unexpected(registry.error());
    return f(**registry);
  }
  Deferred<HostRegistry> inner_;
};

class DeferredServiceControlManager final : public ServiceControlManager {
 public:
  explicit DeferredServiceControlManager(std::filesystem::path root) : inner_(std::move(root)) {}

  WinResult<ScManagerHandle> open_manager(std::uint32_t desired_access) override {
    return call([&](ServiceControlManager& m) { return m.open_manager(desired_access); });
  }
  WinResult<ServiceHandle> open_service(const ScManagerHandle& manager, std::string_view name,
                                        std::uint32_t desired_access) override {
    return call([&](ServiceControlManager& m) { return m.open_service(manager, name, desired_access); });
  }
  WinResult<ServiceHandle> create_service(const ScManagerHandle& manager, const NewService& service) override {
    return call([&](ServiceControlManager& m) { return m.create_service(manager, service); });
  }
  WinResult<void> start_service(const ServiceHandle& service, std::span<const std::string> args) override {
    return call([&](ServiceControlManager& m) { return m.start_service(service, args); });
  }
  WinResult<ServiceStatus> control_service(const ServiceHandle& service, std::uint32_t control) override {
    return call([&](ServiceControlManager& m) { return m.control_service(service, control); });
  }
  WinResult<ServiceStatusProcess> query_service_status(const ServiceHandle& service) override {
    return call([&](ServiceControlManager& m) { return m.query_service_status(service); });
  }
  std::expected<ServiceConfig, ServiceConfigError> query_service_config(const ServiceHandle& service) override {
    auto manager = inner_.get();
    if (!manager) return std::unexpected(ServiceConfigError{manager.error(), ServiceConfigCall::SizeQuery});
    return (*manager)->query_service_config(service);
  }
  WinResult<bool> query_delayed_auto_start(const ServiceHandle& service) override {
    return call([&](ServiceControlManager& m) { return m.query_delayed_auto_start(service); });
  }
  WinResult<void> change_service_config(const ServiceHandle& service, const ServiceConfigChange& change) override {
    return call([&](ServiceControlManager& m) { return m.change_service_config(service, change); });
  }
  WinResult<void> change_delayed_auto_start(const ServiceHandle& service, bool delayed) override {
    return call([&](ServiceControlManager& m) { return m.change_delayed_auto_start(service, delayed); });
  }
  WinResult<void> delete_service(const ServiceHandle& service) override {
    return call([&](ServiceControlManager& m) { return m.delete_service(service); });
  }
  WinResult<std::vector<EnumServiceStatusProcess>> enumerate_services_status(const ScManagerHandle& manager,
                                                                             std::uint32_t service_types,
                                                                             std::uint32_t states) override {
    return call([&](ServiceControlManager& m) { return m.enumerate_services_status(manager, service_types, states); });
  }

 private:
  template <typename F>
  auto call(F&& f) -> decltype(f(std::declval<ServiceControlManager&>())) {
    auto manager = inner_.get();
    if (!manager) return std::unexpected(manager.error());
    return f(**manager);
  }
  Deferred<HostServiceControlManager> inner_;
};

class DeferredProcessorInformation final : public ProcessorInformation {
 public:
  explicit DeferredProcessorInformation(std::filesystem::path root) : inner_(std::move(root)) {}

  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) override {
    auto processor = inner_.get();
    return processor ? (*processor)->cpuid(leaf, subleaf) : execute_cpuid(leaf, subleaf);
  }
  WinResult<void> get_logical_processor_information_ex(std::uint32_t relationship, std::span<std::uint8_t> buffer,
                                                       std::uint32_t& length) override {
    auto processor = inner_.get();
    if (!processor) return std::unexpected(processor.error());
    return (*processor)->get_logical_processor_information_ex(relationship, buffer, length);
  }

 private:
  Deferred<HostProcessorInformation> inner_;
};

}  // namespace

std::unique_ptr<Registry> make_registry(const std::filesystem::path& root) {
  return std::make_unique<DeferredRegistry>(root);
}

std::unique_ptr<ServiceControlManager> make_service_control_manager(const std::filesystem::path& root) {
  return std::make_unique<DeferredServiceControlManager>(root);
}

std::unique_ptr<ProcessorInformation> make_processor_information(const std::filesystem::path& root) {
  return std::make_unique<DeferredProcessorInformation>(root);
}

}  // namespace vexa::platform::host
