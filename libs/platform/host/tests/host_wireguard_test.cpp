// The simulated WireGuard library: adapters with their interfaces and registry keys, handles,
// scripted peers and faults.

#include "libs/platform/host/host_wireguard.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/registry.h"

namespace vexa::platform::host {
namespace {

namespace wg = wireguard;

// Fixed, so that the tests can look up the interface's guid and its registry key by the same text.
const Guid kGuid{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

class HostWireGuardTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a function that returns a value can't use ASSERT; on failure the caller
  // gets a null pointer.
  std::shared_ptr<WireGuardModule> load() {
    auto module = make_wireguard_library_loader(root_.path())->load("wireguard");
    EXPECT_TRUE(module.has_value());
    return module ? *module : nullptr;
  }
  // Reads the root's network state anew on each call, so a result taken earlier doesn't follow
  // later changes. Empty means that no interface has this alias.
  std::optional<nlohmann::ordered_json> vpn_interface() {
    const auto state = network_state_json(root_.path()).value();
    for (const auto& i : state["interfaces"])
      if (i["alias"] == "VEXA VPN") return i;
    return std::nullopt;
  }
  wg::Configuration peer_at(std::array<std::uint8_t, 4> address) {
    wg::Configuration c;
    c.replace_peers = true;
    wg::Peer p;
    p.public_key = wg::Key{};
    p.public_key->fill(address[3]);
    p.preshared_key = wg::Key{};
    p.preshared_key->fill(0x5C);
    p.endpoint = wg::Endpoint{wg::kFamilyIpv4, {address[0], address[1], address[2], address[3]}, 51820};
    c.peers = {p};
    return c;
  }
  // Asks twice, as a caller of the library must: a buffer that is too small gives kMoreData and
  // the size needed, then the full read follows. Both calls count as reads for a scripted peer.
  wg::Configuration read(WireGuardModule& m, wg::AdapterHandle h) {
    // Eight bytes are too few even for a configuration without peers, which the second read in the
    // peer test depends on.
    std::vector<std::uint8_t> buffer(8);
    std::uint32_t bytes = 0;
    EXPECT_EQ(m.get_configuration(h, buffer, bytes).error().code, win::kMoreData);
    buffer.resize(bytes);
    EXPECT_TRUE(m.get_configuration(h, buffer, bytes).has_value());
    return decode_wireguard_configuration(std::span(buffer.data(), bytes)).value();
  }

  testing::TempRoot root_;
};

TEST_F(HostWireGuardTest, AnAdapterIsAnInterfaceOfTheIpStackUntilItsLastHandleCloses) {
  auto m = load();
  auto h = m->create_adapter(u"VEXA VPN", u"VEXA VPN Adapter", kGuid).value();
  const std::uint64_t luid = m->get_adapter_luid(h);
  // The interface index sits from bit 24 up: 1 for the first adapter here, and 2 for the one made
  // after it was closed, so an index isn't given out again.
  EXPECT_EQ(luid, (53ull << 48) | (1ull << 24));
  auto tunnel = vpn_interface();
  ASSERT_TRUE(tunnel.has_value());
  EXPECT_EQ((*tunnel)["guid"], guid_text(kGuid));
  EXPECT_EQ((*tunnel)["connected"], false);
  // Creating the adapter makes the interface, but it counts as connected only once its state is
  // up.
  ASSERT_TRUE(m->set_adapter_state(h, wg::AdapterState::Up));
  EXPECT_EQ((*vpn_interface())["connected"], true);
  auto registry = make_registry(root_.path());
  EXPECT_TRUE(registry->open_key(
      RegistryKey::predefined(PredefinedKey::LocalMachine),
      "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid_text(kGuid), reg::kKeyRead));

  // Opened by the second name given to create_adapter, while the interface's alias is the first.
  // This is a second handle on the same adapter, hence the equal LUID.
  auto again = m->open_adapter(u"VEXA VPN Adapter");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(m->get_adapter_luid(*again), luid);
  // Closing the handle that created the adapter doesn't remove it while another one is open.
  m->close_adapter(h);
  EXPECT_TRUE(vpn_interface().has_value());
  m->close_adapter(*again);
  EXPECT_FALSE(vpn_interface().has_value());
  EXPECT_TRUE(wireguard_state_json(root_.path())["adapters"].empty());
  EXPECT_EQ(m->open_adapter(u"VEXA VPN Adapter").error().code, win::kFileNotFound);
  // The next adapter gets the next index.
  auto next = m->create_adapter(u"VEXA VPN", u"VEXA VPN Adapter", std::nullopt).value();
  EXPECT_EQ(m->get_adapter_luid(next), (53ull << 48) | (2ull << 24));
}

TEST_F(HostWireGuardTest, ScriptedPeersLoseTheirConfigurationAndKeepSecretsInTheProcess) {
  std::filesystem::create_directories(root_.path() / "wireguard");
  std::ofstream(root_.path() / kWireGuardPeersFile)
      << R"({"203.0.113.10:51820": {"handshake_after_ms": 0, "lose_peers_after_reads": 2}})";
  auto m = load();
  auto h = m->create_adapter(u"VEXA VPN", u"VEXA VPN Adapter", kGuid).value();
  ASSERT_TRUE(m->set_configuration(h, encode_wireguard_configuration(peer_at({203, 0, 113, 10}))));
  ASSERT_TRUE(m->set_adapter_state(h, wg::AdapterState::Up));
  // Each call is a read: the size query and the first full read still hold the peer.
  auto first = read(*m, h);
  ASSERT_EQ(first.peers.size(), 1u);
  EXPECT_GT(first.peers[0].last_handshake, 0);
  EXPECT_TRUE(first.peers[0].preshared_key.has_value());
  // These are the third and fourth reads, past the limit of two, so the peer is gone although
  // nobody changed the configuration.
  EXPECT_TRUE(read(*m, h).peers.empty());
  const auto dump = wireguard_state_json(root_.path()).dump();
  // The public key may be seen in the state file as hex, which also proves that the dump covers
  // the peer before the preshared key is looked for.
  EXPECT_NE(dump.find("0a0a0a0a"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("5c5c"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("92, 92"), std::string::npos) << dump;
}

TEST_F(HostWireGuardTest, FaultsFailTheLoadTheResolutionAndTheCalls) {
  FaultTable faults(root_.path());
  auto loader = make_wireguard_library_loader(root_.path());
  EXPECT_EQ(loader->load("other").error().code, wg::kModuleNotFound);
  // The last argument limits the fault to one use: this load fails with 126 and the next one
  // succeeds.
  ASSERT_TRUE(faults.set("wireguard", "load", 126, 1));
  EXPECT_EQ(loader->load("wireguard").error().code, 126u);
  auto m = loader->load("wireguard").value();
  // Given without a number of uses and bound to one function name, so other names still resolve.
  ASSERT_TRUE(faults.set("wireguard", "resolve", 127, std::nullopt, "WireGuardSetConfiguration"));
  EXPECT_TRUE(m->resolve("WireGuardSetLogger"));
  EXPECT_EQ(m->resolve("WireGuardSetConfiguration").error().code, 127u);
  ASSERT_TRUE(faults.set("wireguard", "WireGuardCreateAdapter", 5, 1));
  EXPECT_EQ(m->create_adapter(u"VEXA VPN", u"VEXA VPN Adapter", kGuid).error().code, 5u);
  // The single fault is spent, and the failed attempt left nothing that blocks the same name and
  // guid.
  EXPECT_TRUE(m->create_adapter(u"VEXA VPN", u"VEXA VPN Adapter", kGuid).has_value());
}

}  // namespace
}  // namespace vexa::platform::host
