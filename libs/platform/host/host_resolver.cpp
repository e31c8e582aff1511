#include "libs/platform/host/host_resolver.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

std::filesystem::path hosts_file(const std::filesystem::path& root) { return root / "network" / "hosts.json"; }

std::mutex& hosts_mutex() {
  static std::mutex m;
  return m;
}

nlohmann::json read_hosts(const std::filesystem::path& root) {
  std::ifstream in(hosts_file(root));
  if (!in) return nlohmann::json::object();
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

WinResult<void> write_hosts(const std::filesystem::path& root, const nlohmann::json& j) {
  std::error_code ec;
  std::filesystem::create_directories(hosts_file(root).parent_path(), ec);
  const auto tmp = hosts_file(root).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!(out << j.dump(2))) return std::unexpected(WinError{win::kGenFailure});
  }
  std::filesystem::rename(tmp, hosts_file(root), ec);
  if (ec) return std::unexpected(WinError{win::kGenFailure});
  return {};
}

class HostFileResolver final : public HostResolver {
 public:
  explicit HostFileResolver(std::filesystem::path root) : root_(root), faults_(std::move(root)) {}

  WinResult<std::vector<IpAddress>> resolve(std::string_view host_name) override {
    if (auto fault = faults_.take("resolver", "resolve", host_name)) return std::unexpected(*fault);
    nlohmann::json entry;
    {
      std::lock_guard lock(hosts_mutex());
      const auto hosts = read_hosts(root_);
      auto it = hosts.find(std::string(host_name));
      if (it == hosts.end()) return std::unexpected(WinError{kWsaHostNotFound});
      entry = *it;
    }
    const nlohmann::json addresses = entry.is_array() ? entry : entry.value("addresses", nlohmann::json::array());
    if (entry.is_object()) {
      if (const auto delay = entry.value("delay_ms", 0u); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      if (const auto error = entry.value("error", 0u); error != 0) return std::unexpected(WinError{error});
    }
    std::vector<IpAddress> out;
    for (const auto& a : addresses)
      if (a.is_string())
        if (auto parsed = parse_ip_address(a.get<std::string>())) out.push_back(*parsed);
    return out;
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::shared_ptr<HostResolver> make_host_resolver(const std::filesystem::path& root) {
  return std::make_shared<HostFileResolver>(root);
}

WinResult<void> sim_set_host(const std::filesystem::path& root, const std::string& name, const SimHostAnswer& answer) {
  std::lock_guard lock(hosts_mutex());
  auto hosts = read_hosts(root);
  hosts[name] = {{"addresses", answer.addresses}, {"delay_ms", answer.delay_ms}, {"error", answer.error}};
  return write_hosts(root, hosts);
}

WinResult<void> sim_remove_host(const std::filesystem::path& root, const std::string& name) {
  std::lock_guard lock(hosts_mutex());
  auto hosts = read_hosts(root);
  hosts.erase(name);
  return write_hosts(root, hosts);
}

}  // namespace vexa::platform::host
