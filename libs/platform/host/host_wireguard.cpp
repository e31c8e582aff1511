/*
 * Plays the WireGuard driver without moving any traffic. Adapters live in a JSON table that
 * processes share under a file lock, while handles, full configurations and read counts stay in
 * the memory of one module. A loader hands out modules; a module creates or opens an adapter, and
 * later calls go from handle to index to the adapter's row. Handshakes and byte counts are worked
 * out at read time from the clock and the peer scripts. Where both locks are needed, the file lock
 * comes first and mutex_ second; the reverse order could deadlock.
 */
#include "libs/platform/host/host_wireguard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/ip_address.h"
#include "libs/platform/registry.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_time.h"

namespace vexa::platform::host {
namespace {

using json = nlohmann::ordered_json;
using namespace wireguard;

constexpr std::uint64_t kLuidType = 53;
constexpr std::uint32_t kFirstIfIndex = 5300;
// FILETIME counts in units of 100 nanoseconds, so a millisecond is 10,000 of them.
constexpr std::int64_t kTicksPerMs = 10'000;
// The distance between two simulated handshakes of a peer: 120 seconds, or 1,200,000,000 ticks.
constexpr std::int64_t kRekeyTicks = 120'000 * kTicksPerMs;
// Both paths end in a separator because the GUID text is appended directly.
constexpr std::string_view kTcpipInterfaces = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
constexpr std::string_view kNetworkProfiles =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList\\Profiles\\";

// One callback for the whole process: modules share it, and it stays set after the module that set
// it is gone. It is atomic since set_logger may run while another thread logs.
std::atomic<LoggerCallback> g_logger{nullptr};

// The pointer is loaded once, so the null test and the call see the same callback even if
// set_logger changes it in between. The text passed lives only until the callback returns.
void driver_line(LoggerLevel level, const std::string& text) {
  auto callback = g_logger.load();
  if (callback == nullptr) return;
  const std::u16string wide = utf8_to_utf16(text);
  callback(static_cast<std::uint32_t>(level), system_time_as_filetime(), wide.c_str());
}

// Log form of a key, with bytes in decimal: 0x01, 0xff at the start reads "[1, 255, ...".
std::string key_list(const Key& key) {
  std::string out = "[";
  for (std::size_t i = 0; i < key.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", key[i]);
  return out + "]";
}

// Form of a key in the shared table, where set_configuration compares it to recognise a peer. Each
// byte is padded to two digits (0x0a gives "0a"), so different keys cannot give the same text.
std::string hex(const Key& key) {
  std::string out;
  for (auto b : key) out += fmt::format("{:02x}", b);
  return out;
}

// The text is also the key under which peer scripts and adapter ordinals are found, so changing
// its form would detach scripts already written. A family other than IPv4 is read as IPv6 and put
// in brackets, which keeps the port apart from the colons of the address.
std::string endpoint_text(const Endpoint& e) {
  if (e.family == kFamilyIpv4) {
    Ipv4Address a{};
    std::copy_n(e.address.begin(), 4, a.begin());
    return fmt::format("{}:{}", ip_address_text(a), e.port);
  }
  Ipv6Address a{};
  std::copy_n(e.address.begin(), 16, a.begin());
  return fmt::format("[{}]:{}", ip_address_text(a), e.port);
}

// Uses the first 4 bytes for IPv4 and 16 otherwise, followed by "/" and the prefix length; IPv6
// gets no brackets here as there is no port.
std::string allowed_ip_text(const AllowedIp& ip) {
  IpAddress a;
  if (ip.family == kFamilyIpv4) {
    Ipv4Address v4{};
    std::copy_n(ip.address.begin(), 4, v4.begin());
    a = v4;
  } else {
    Ipv6Address v6{};
    std::copy_n(ip.address.begin(), 16, v6.begin());
    a = v6;
  }
  return fmt::format("{}/{}", ip_address_text(a), ip.prefix_length);
}

// The shared adapter table under its file lock.
class StateFile {
 public:
  // Waits until no one else holds the lock, then reads the table, so what it holds stays current
  // while the object lives. The lock belongs to this one opening of the file: a second StateFile
  // made by the same thread while the first is alive would wait for ever.
  explicit StateFile(const std::filesystem::path& root) : root_(root) {
    std::error_code ec;
    std::filesystem::create_directories(root / "wireguard", ec);
    fd_ = ::open((root / "wireguard" / "adapters.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    std::ifstream in(root / kWireGuardStateFile);
    // Parses without exceptions. A text that is broken or not an object is replaced by an empty
    // table below.
    if (in) state_ = json::parse(in, nullptr, false);
    if (!state_.is_object()) state_ = json::object();
    // A fresh table numbers its adapters from 1.
    if (!state_.contains("next_index")) state_["next_index"] = 1;
    if (!state_.contains("adapters")) state_["adapters"] = json::array();
    if (!state_.contains("endpoint_adapters")) state_["endpoint_adapters"] = json::object();
  }
  // A copy would close the same descriptor a second time and end the lock early.
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;
  ~StateFile() {
    // Closing the descriptor gives up the lock. Nothing is saved here, so changes made without
    // save() are lost.
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool locked() const { return fd_ >= 0; }

  json& state() { return state_; }
  // The pointer leads into state_; adding or removing adapters, or the end of this object, makes
  // it invalid. Null means the adapter has been closed or reaped.
  json* adapter(std::uint64_t index) {
    for (auto& a : state_["adapters"])
      if (a["index"].get<std::uint64_t>() == index) return &a;
    return nullptr;
  }
  void save() {
    // One fixed temporary name is enough because writers hold the lock. The rename swaps in the
    // finished text, after the inner block has closed the stream.
    const auto path = root_ / kWireGuardStateFile;
    const auto temporary = path.string() + ".tmp";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << state_.dump(2);
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
  }

 private:
  std::filesystem::path root_;
  int fd_ = -1;
  json state_;
};

void remove_adapter_interface(const std::filesystem::path& root, const json& adapter) {
  (void)sim_remove_interface(root, adapter["luid"].get<std::uint64_t>());
}

// Drops the adapters whose creating process has ended.
void reap(const std::filesystem::path& root, StateFile& file) {
  auto& list = file.state()["adapters"];
  json kept = json::array();
  bool changed = false;
  for (auto& a : list) {
    // The start time is compared along with the pid, so a new process that got an ended owner's
    // pid does not keep the adapter alive.
    if (process_alive(a["owner_pid"].get<pid_t>(), a["owner_start"].get<std::int64_t>())) {
      kept.push_back(a);
    } else {
      // The interface goes with the row; otherwise it would stay behind with no adapter to remove
      // it.
      remove_adapter_interface(root, a);
      changed = true;
    }
  }
  // The file is rewritten only when a row was dropped, as most callers merely pass through here.
  if (changed) {
    list = std::move(kept);
    file.save();
  }
}

// A missing or broken file means no scripts, and a peer without a script never shows a new
// handshake.
json load_peer_scripts(const std::filesystem::path& root) {
  std::ifstream in(root / kWireGuardPeersFile);
  if (!in) return json::object();
  auto j = json::parse(in, nullptr, false);
  return j.is_object() ? j : json::object();
}

// Serves error codes and counts as well as times. A key that is absent or not a number gives
// nullopt, so a mistyped entry acts as if it were not there; a fraction is cut off (1.5 gives 1).
std::optional<std::int64_t> script_ms(const json& script, std::string_view key) {
  if (!script.is_object() || !script.contains(key) || !script[key].is_number()) return std::nullopt;
  return script[key].get<std::int64_t>();
}

// The results are dropped: an adapter is usable without its keys, so a registry failure does not
// fail its creation. The profile's values are written only if its key could be made.
void create_registry_keys(Registry& registry, const Guid& guid, std::string_view name) {
  const auto hklm = RegistryKey::predefined(PredefinedKey::LocalMachine);
  const std::string guid_key = guid_text(guid);
  (void)registry.create_key(hklm, std::string(kTcpipInterfaces) + guid_key, reg::kKeyAllAccess);
  if (auto profile = registry.create_key(hklm, std::string(kNetworkProfiles) + guid_key, reg::kKeyAllAccess)) {
    (void)registry.set_value(profile->key, "ProfileName", RegistryValue::string(name));
    (void)registry.set_value(profile->key, "Description", RegistryValue::string(name));
  }
}

// Handles and configurations belong to one module object. Another module, even in the same
// process, sees the adapter's shared row but not the configuration set here.
class HostWireGuardModule final : public WireGuardModule {
 public:
  explicit HostWireGuardModule(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  ~HostWireGuardModule() override {
    std::vector<std::uint64_t> open;
    {
      std::lock_guard lock(mutex_);
      // The handles are copied first because close_adapter takes mutex_ itself and erases from
      // handles_, which would break this loop.
      for (const auto& [handle, index] : handles_) open.push_back(handle);
    }
    for (auto h : open) close_adapter(AdapterHandle{h});
  }

  WinResult<void> resolve(std::string_view name) override {
    // An unknown name is refused before the fault table is asked, so a fault can be posed only for
    // a known function.
    if (std::find(kFunctionNames.begin(), kFunctionNames.end(), name) == kFunctionNames.end())
      return std::unexpected(WinError{kProcNotFound});
    if (auto fault = faults_.take("wireguard", "resolve", name)) return std::unexpected(*fault);
    return {};
  }

  WinResult<AdapterHandle> create_adapter(std::u16string_view name, std::u16string_view tunnel_type,
                                          const std::optional<Guid>& requested) override {
    if (auto fault = faults_.take("wireguard", "WireGuardCreateAdapter")) return std::unexpected(*fault);
    StateFile file(root_);
    if (!file.locked()) return std::unexpected(WinError{win::kAccessDenied});
    // Comes before the name check, so that a name left by an ended process can be used again.
    reap(root_, file);
    const std::string name8 = utf16_to_utf8(name);
    for (const auto& a : file.state()["adapters"])
      if (a["name"] == name8) return std::unexpected(WinError{win::kAlreadyExists});
    // The raised counter reaches the file only with save(). When adding the interface fails, the
    // method returns before that, and neither the number nor a row is used up.
    const std::uint64_t index = file.state()["next_index"].get<std::uint64_t>();
    file.state()["next_index"] = index + 1;
    // The caller's GUID wins, then a fresh one, and a zero GUID if none could be made.
    const Guid guid = requested.value_or(uuid_create().value_or(Guid{}));
    // The index sits at bit 24 below the type at bit 48. Index 3 gives (53 << 48) | (3 << 24) and
    // interface index 5303, so both differ between adapters as long as indexes do.
    const std::uint64_t luid = (kLuidType << 48) | (index << 24);
    const auto if_index = static_cast<std::uint32_t>(kFirstIfIndex + index);
    SimInterface sim{.luid = luid, .if_index = if_index, .guid = guid, .alias = name8, .connected = false};
    if (auto added = sim_add_interface(root_, sim); !added) return std::unexpected(added.error());
    // Pid and start time together name the owner for reap.
    const pid_t self = ::getpid();
    file.state()["adapters"].push_back(json{{"index", index},
                                            {"name", name8},
                                            {"tunnel_type", utf16_to_utf8(tunnel_type)},
                                            {"guid", guid_text(guid)},
                                            {"luid", luid},
                                            {"if_index", if_index},
                                            {"up", false},
                                            {"up_since", 0},
                                            {"logging", false},
                                            {"owner_pid", self},
                                            {"owner_start", process_start_ticks(self)},
                                            {"listen_port", 0},
                                            {"peers", json::array()}});
    file.save();
    if (auto registry = make_registry(root_)) create_registry_keys(*registry, guid, name8);
    // Takes mutex_ while the file lock is still held, which is the allowed order.
    return add_handle(index);
  }

  // Reaps first, so an adapter whose owner has ended is not found. The text may be an adapter's
  // name or its tunnel type; the earliest matching row in the table wins. Ownership stays with the
  // creating process.
  WinResult<AdapterHandle> open_adapter(std::u16string_view name) override {
    if (auto fault = faults_.take("wireguard", "WireGuardOpenAdapter")) return std::unexpected(*fault);
    StateFile file(root_);
    reap(root_, file);
    const std::string name8 = utf16_to_utf8(name);
    for (const auto& a : file.state()["adapters"])
      if (a["name"] == name8 || a["tunnel_type"] == name8) return add_handle(a["index"].get<std::uint64_t>());
    return std::unexpected(WinError{win::kFileNotFound});
  }

  // An unknown or already closed handle is ignored. The adapter goes away with the last handle
  // this module has on it: with 0x1000 and 0x1001 both on index 3, closing the first keeps it and
  // closing the second removes row and interface.
  void close_adapter(AdapterHandle adapter) override {
    // The decision is carried out of the locked block, because the file lock must not be awaited
    // while mutex_ is held; other methods take them the other way round.
    std::optional<std::uint64_t> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = handles_.find(adapter.value);
      if (it == handles_.end()) return;
      const std::uint64_t index = it->second;
      handles_.erase(it);
      bool still_open = false;
      for (const auto& [h, i] : handles_) still_open = still_open || i == index;
      if (!still_open) {
        removed = index;
        secrets_.erase(index);
        reads_.erase(index);
      }
    }
    if (!removed) return;
    StateFile file(root_);
    auto& list = file.state()["adapters"];
    json kept = json::array();
    for (auto& a : list) {
      if (a["index"].get<std::uint64_t>() == *removed)
        remove_adapter_interface(root_, a);
      else
        kept.push_back(a);
    }
    list = std::move(kept);
    file.save();
  }

  // Answers 0 both for an unknown handle and for an adapter no longer in the table.
  std::uint64_t get_adapter_luid(AdapterHandle adapter) override {
    auto index = index_of(adapter);
    if (!index) return 0;
    StateFile file(root_);
    const json* a = file.adapter(*index);
    return a != nullptr ? (*a)["luid"].get<std::uint64_t>() : 0;
  }

  WinResult<std::uint32_t> get_running_driver_version() override {
    if (auto fault = faults_.take("wireguard", "WireGuardGetRunningDriverVersion")) return std::unexpected(*fault);
    return 0x000E0000;  // 0.14
  }

  WinResult<void> delete_driver() override {
    if (auto fault = faults_.take("wireguard", "WireGuardDeleteDriver")) return std::unexpected(*fault);
    return {};
  }

  void set_logger(LoggerCallback callback) override { g_logger.store(callback); }

  // The flag is kept in the shared row, from where set_adapter_state and set_configuration read it
  // before they log.
  WinResult<void> set_adapter_logging(AdapterHandle adapter, bool on) override {
    if (auto fault = faults_.take("wireguard", "WireGuardSetAdapterLogging")) return std::unexpected(*fault);
    return edit(adapter, [&](json& a) { a["logging"] = on; });
  }

  WinResult<AdapterState> get_adapter_state(AdapterHandle adapter) override {
    if (auto fault = faults_.take("wireguard", "WireGuardGetAdapterState")) return std::unexpected(*fault);
    auto index = index_of(adapter);
    if (!index) return std::unexpected(WinError{win::kInvalidHandle});
    StateFile file(root_);
    const json* a = file.adapter(*index);
    // The handle may outlive the row, for instance when another module removed the adapter; it
    // then counts as invalid.
    if (a == nullptr) return std::unexpected(WinError{win::kInvalidHandle});
    return (*a)["up"].get<bool>() ? AdapterState::Up : AdapterState::Down;
  }

  WinResult<void> set_adapter_state(AdapterHandle adapter, AdapterState state) override {
    if (auto fault = faults_.take("wireguard", "WireGuardSetAdapterState")) return std::unexpected(*fault);
    bool logging = false;
    std::uint64_t luid = 0;
    bool went_up = false;
    auto edited = edit(adapter, [&](json& a) {
      const bool up = state == AdapterState::Up;
      // Only a change from down to up counts. Setting an adapter up twice keeps up_since, which
      // get_configuration uses as the start of the handshake clock, and logs nothing new.
      went_up = up && !a["up"].get<bool>();
      if (went_up) a["up_since"] = static_cast<std::int64_t>(system_time_as_filetime());
      a["up"] = up;
      logging = a["logging"].get<bool>();
      luid = a["luid"].get<std::uint64_t>();
    });
    // From here on the file lock is released; the values needed below were copied out by the
    // lambda.
    if (!edited) return edited;
    (void)sim_set_interface_connected(root_, luid, state == AdapterState::Up);
    if (went_up && logging) {
      // Looked up before mutex_ is taken, since index_of takes it too.
      const auto index = index_of(adapter);
      Configuration secret;
      {
        std::lock_guard lock(mutex_);
        // The configuration is copied so that the logger callback runs without mutex_. An adapter
        // never configured by this module logs zero peers.
        if (index && secrets_.contains(*index)) secret = secrets_[*index];
      }
      driver_line(LoggerLevel::Info, "Interface up");
      if (secret.private_key) driver_line(LoggerLevel::Info, "private_key: " + key_list(*secret.private_key));
      driver_line(LoggerLevel::Info, fmt::format("peers: {}", secret.peers.size()));
    }
    return {};
  }

  // Starts from the configuration set through this module and fills in what the shared row, the
  // clock and the scripts say. A posed read error of any peer fails the whole call.
  WinResult<void> get_configuration(AdapterHandle adapter, std::span<std::uint8_t> buffer,
                                    std::uint32_t& bytes) override {
    if (auto fault = faults_.take("wireguard", "WireGuardGetConfiguration")) return std::unexpected(*fault);
    auto index = index_of(adapter);
    if (!index) return std::unexpected(WinError{win::kInvalidHandle});
    const json scripts = load_peer_scripts(root_);
    json a;
    {
      StateFile file(root_);
      const json* found = file.adapter(*index);
      if (found == nullptr) return std::unexpected(WinError{win::kInvalidHandle});
      // Copying the row lets the file lock go before the peers are worked out.
      a = *found;
    }
    Configuration out;
    std::uint64_t reads = 0;
    {
      std::lock_guard lock(mutex_);
      out = secrets_[*index];
      // Counted before the buffer size is checked, so a call that only learns the needed size and
      // the retry after it are two reads.
      reads = ++reads_[*index];
    }
    // The private key is never handed back to a reader.
    out.private_key.reset();
    out.replace_peers = false;
    out.listen_port = a["listen_port"].get<std::uint16_t>();
    const auto now = static_cast<std::int64_t>(system_time_as_filetime());
    const bool up = a["up"].get<bool>();
    const auto up_since = a["up_since"].get<std::int64_t>();
    bool lose = false;
    for (std::size_t i = 0; i < out.peers.size(); ++i) {
      auto& peer = out.peers[i];
      // Both lists are matched by position, which relies on set_configuration writing them in the
      // same order.
      const json& shared = a["peers"][i];
      const std::string endpoint = shared["endpoint"].get<std::string>();
      const json script = scripts.contains(endpoint) ? scripts[endpoint] : json::object();
      if (auto code = script_ms(script, "read_error"))
        return std::unexpected(WinError{static_cast<std::uint32_t>(*code)});
      // With a value of 2, reads 1 and 2 still show the peers and read 3 loses them.
      // "lose_peers_adapters" limits this to the first adapters given the endpoint: 1 means just
      // ordinal 1. One such peer is enough to drop the whole list.
      if (auto after = script_ms(script, "lose_peers_after_reads");
          after && reads > static_cast<std::uint64_t>(*after)) {
        const auto adapters = script_ms(script, "lose_peers_adapters");
        if (!adapters || shared["ordinal"].get<std::int64_t>() <= *adapters) lose = true;
      }
      peer.last_handshake = shared.value("last_handshake", std::int64_t{0});
      const auto after = script_ms(script, "handshake_after_ms");
      if (!up || !after) continue;
      // The clock starts when both conditions hold, that is at the later of going up and being
      // configured.
      const std::int64_t base = std::max(up_since, shared["configured_at"].get<std::int64_t>());
      const std::int64_t first = base + *after * kTicksPerMs;
      if (now < first) continue;
      std::int64_t until = now;
      if (auto stop = script_ms(script, "stop_refreshing_after_ms"))
        until = std::min(until, base + *stop * kTicksPerMs);
      // The latest whole step of 120 s. With a first handshake at 1,000 ms and now at 301,000 ms,
      // 300,000 / 120,000 gives 2, so the last one was at 241,000 ms. If refreshing stops at
      // 130,000 ms it stays at 121,000 ms, and a stop before the first handshake still leaves that
      // first one.
      const std::int64_t last = until < first ? first : first + (until - first) / kRekeyTicks * kRekeyTicks;
      peer.last_handshake = std::max(peer.last_handshake, last);
      // Traffic follows the present time, not the last handshake, so the counters keep growing
      // after refreshing stops: 300,000 ms give 30,000,000 bytes sent and 45,000,000 received.
      const auto ms = static_cast<std::uint64_t>((now - first) / kTicksPerMs);
      peer.tx_bytes = ms * 100;
      peer.rx_bytes = ms * 150;
    }
    // The peers are cleared in the stored configuration too, so later reads stay without them
    // until a new configuration is set.
    if (lose) {
      out.peers.clear();
      std::lock_guard lock(mutex_);
      secrets_[*index].peers.clear();
    }
    const auto encoded = encode_wireguard_configuration(out);
    // A buffer that is too small is left untouched; `bytes` tells the caller the size to retry
    // with.
    if (buffer.size() < encoded.size()) {
      bytes = static_cast<std::uint32_t>(encoded.size());
      return std::unexpected(WinError{win::kMoreData});
    }
    std::copy(encoded.begin(), encoded.end(), buffer.begin());
    bytes = static_cast<std::uint32_t>(encoded.size());
    return {};
  }

  WinResult<void> set_configuration(AdapterHandle adapter, std::span<const std::uint8_t> buffer) override {
    if (auto fault = faults_.take("wireguard", "WireGuardSetConfiguration")) return std::unexpected(*fault);
    auto config = decode_wireguard_configuration(buffer);
    if (!config) return std::unexpected(config.error());
    auto index = index_of(adapter);
    if (!index) return std::unexpected(WinError{win::kInvalidHandle});
    // Peers are checked before anything is changed, so a refused configuration leaves the old one
    // in force. Key and endpoint can be dereferenced freely below.
    for (const auto& peer : config->peers)
      if (!peer.public_key || !peer.endpoint) return std::unexpected(WinError{win::kInvalidParameter});
    bool logging = false;
    StateFile file(root_);
    json* a = file.adapter(*index);
    if (a == nullptr) return std::unexpected(WinError{win::kInvalidHandle});
    logging = (*a)["logging"].get<bool>();
    // A configuration without a port keeps the one in the row.
    if (config->listen_port) (*a)["listen_port"] = *config->listen_port;
    const auto now = static_cast<std::int64_t>(system_time_as_filetime());
    json peers = json::array();
    // Endpoints already counted in this call, so that two new peers with one endpoint raise its
    // count once and share the ordinal.
    std::set<std::string> counted;
    for (const auto& peer : config->peers) {
      const std::string endpoint = endpoint_text(*peer.endpoint);
      // A peer kept from the previous configuration keeps its handshake times.
      json kept;
      if (!config->replace_peers)
        for (const auto& old : (*a)["peers"])
          if (old["public_key"] == hex(*peer.public_key)) kept = old;
      auto& per_endpoint = file.state()["endpoint_adapters"];
      std::int64_t ordinal = per_endpoint.value(endpoint, std::int64_t{0});
      // The first configuration that brings in an endpoint gets ordinal 1, the next one 2, and so
      // on. The count stays in the table when adapters are removed; a kept peer neither raises it
      // nor changes its own ordinal.
      if (!kept.is_object() && counted.insert(endpoint).second) per_endpoint[endpoint] = ++ordinal;
      json ips = json::array();
      for (const auto& ip : peer.allowed_ips) ips.push_back(allowed_ip_text(ip));
      // The shared row holds public keys only; the private key stays in secrets_.
      peers.push_back(json{{"public_key", hex(*peer.public_key)},
                           {"endpoint", endpoint},
                           {"allowed_ips", ips},
                           {"configured_at", kept.is_object() ? kept["configured_at"].get<std::int64_t>() : now},
                           {"ordinal", kept.is_object() ? kept["ordinal"].get<std::int64_t>() : ordinal}});
    }
    (*a)["peers"] = peers;
    file.save();
    {
      // Table and memory are changed while the file lock is held. The read count starts again, so
      // "lose_peers_after_reads" counts from the newest configuration.
      std::lock_guard lock(mutex_);
      secrets_[*index] = *config;
      reads_[*index] = 0;
    }
    if (logging) {
      driver_line(LoggerLevel::Info, "Setting configuration");
      for (const auto& peer : config->peers)
        driver_line(LoggerLevel::Info, "public_key: " + key_list(*peer.public_key));
    }
    return {};
  }

 private:
  AdapterHandle add_handle(std::uint64_t index) {
    std::lock_guard lock(mutex_);
    // Numbers only go up, so within a module a closed handle never comes to mean another adapter.
    const std::uint64_t handle = next_handle_++;
    handles_[handle] = index;
    return AdapterHandle{handle};
  }
  std::optional<std::uint64_t> index_of(AdapterHandle adapter) {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(adapter.value);
    if (it == handles_.end()) return std::nullopt;
    return it->second;
  }
  // Runs `change` on the adapter's row under the file lock and saves once afterwards. `change`
  // must not call anything that opens a StateFile, as that would wait for the lock held here.
  template <typename F>
  WinResult<void> edit(AdapterHandle adapter, F&& change) {
    auto index = index_of(adapter);
    if (!index) return std::unexpected(WinError{win::kInvalidHandle});
    StateFile file(root_);
    json* a = file.adapter(*index);
    if (a == nullptr) return std::unexpected(WinError{win::kInvalidHandle});
    change(*a);
    file.save();
    return {};
  }

  std::filesystem::path root_;
  FaultTable faults_;
  // Guards the handle counter and the three maps below.
  std::mutex mutex_;
  std::uint64_t next_handle_ = 0x1000;
  std::map<std::uint64_t, std::uint64_t> handles_;  // handle -> adapter index
  std::map<std::uint64_t, Configuration> secrets_;  // adapter index -> configuration as set
  std::map<std::uint64_t, std::uint64_t> reads_;    // adapter index -> configuration reads
};

class HostWireGuardLoader final : public WireGuardLibraryLoader {
 public:
  explicit HostWireGuardLoader(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}
  // Other library names are answered as a module not found, before any posed fault. Each
  // successful load makes a new module with its own handles and configurations.
  WinResult<std::shared_ptr<WireGuardModule>> load(std::string_view name) override {
    if (name != kWireGuardLibraryName && name != "wireguard.dll") return std::unexpected(WinError{kModuleNotFound});
    if (auto fault = faults_.take("wireguard", "load")) return std::unexpected(*fault);
    return std::make_shared<HostWireGuardModule>(root_);
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::unique_ptr<WireGuardLibraryLoader> make_wireguard_library_loader(const std::filesystem::path& root) {
  return std::make_unique<HostWireGuardLoader>(root);
}

// Reaps first, so the output lists no adapter of an ended process. Fields that only drive the
// simulation, such as ordinals, configuration times and the owner's start time, are left out.
nlohmann::ordered_json wireguard_state_json(const std::filesystem::path& root) {
  StateFile file(root);
  reap(root, file);
  json out{{"adapters", json::array()}};
  for (const auto& a : file.state()["adapters"]) {
    json peers = json::array();
    for (const auto& p : a["peers"])
      peers.push_back(
          json{{"public_key", p["public_key"]}, {"endpoint", p["endpoint"]}, {"allowed_ips", p["allowed_ips"]}});
    out["adapters"].push_back(json{{"name", a["name"]},
                                   {"tunnel_type", a["tunnel_type"]},
                                   {"guid", a["guid"]},
                                   {"luid", a["luid"]},
                                   {"if_index", a["if_index"]},
                                   {"up", a["up"]},
                                   {"logging", a["logging"]},
                                   {"owner_pid", a["owner_pid"]},
                                   {"listen_port", a["listen_port"]},
                                   {"peers", peers}});
  }
  return out;
}

}  // namespace vexa::platform::host
