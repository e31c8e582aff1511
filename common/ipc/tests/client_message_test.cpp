// Byte-exact fixtures of the desktop → service messages: each is encoded by the desktop's encoder
// and decoded by the service's decoder, so both ends are pinned to the same bytes.

#include "common/ipc/client_message.h"
#include "common/ipc/tests/wire_bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::ipc {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::cat;
using test_support::repeat;

ClientMessage optimizer_message(OptimizerRequest r) { return client::Optimizer{std::move(r)}; }
ClientMessage frame_monitor_message(FrameMonitorRequest r) { return client::FrameMonitor{std::move(r)}; }
ClientMessage vpn_message(VpnRequest r) { return client::Vpn{std::move(r)}; }

struct Fixture {
  std::string_view name;
  ClientMessage message;
  Bytes wire;
};

VpnInterfaceConfig small_interface_config() {
  VpnInterfaceConfig c;
  c.addresses = {IpNetwork{ip::V4{{10, 0, 0, 2}}, 32}};
  c.listen_port = 51820;
  c.dns_servers = {"1.1.1.1"};
  c.local_network_access = true;
  c.tcp_ack_frequency = 2;
  return c;
}

ContextMenuEntryDefinition submenu_with_one_command() {
  ContextMenuEntryDefinition child{.label = "B", .icon = std::nullopt, .kind = entry_kind::Command{"c"}};
  ContextMenuEntryDefinition parent{.label = "A", .icon = "i", .kind = entry_kind::Submenu{}};
  std::get<entry_kind::Submenu>(parent.kind).children.push_back(child);
  return parent;
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> f;
  f.push_back({"client tick", client::KeepAlive{}, bytes({7})});
  f.push_back({"pid 300", client::Pid{300}, bytes({6, 251, 44, 1})});
  f.push_back({"process snapshot request", client::RequestProcessSnapshot{}, bytes({10})});
  f.push_back({"background service on", client::BackgroundService{true}, bytes({3, 1})});
  f.push_back({"no tracked keys", client::SetTrackedProcessKeys{}, bytes({12, 0})});
  f.push_back({"tracked keys", client::SetTrackedProcessKeys{{"game", "x"}}, bytes({12, 2, 4, "game", 1, "x"})});
  f.push_back({"service control custom", client::ServiceControl{ServiceControlMode::Custom, {"Spooler"}},
               bytes({8, 2, 1, 7, "Spooler"})});
  f.push_back({"background isolation",
               client::BackgroundIsolation{BackgroundIsolationPreset::Custom, {"a"}, {}, {"b"}, {3, 300}},
               bytes({9, 4, 1, 1, "a", 0, 1, 1, "b", 2, 3, 251, 44, 1})});
  f.push_back({"clear process isolation", client::ClearProcessIsolation{"game.exe", 9}, bytes({11, 8, "game.exe", 9})});
  f.push_back({"set game mask of one processor", client::SetGameMask{1, RequestedMask{MaskKind::CpuSet, 1}, "g"},
               bytes({4, 1, 0, 1, 1, "g"})});
  f.push_back({"mask of logical processor 64 only",
               client::SetGameMask{1, RequestedMask{MaskKind::Affinity, codec::u128{1} << 64}, ""},
               cat({bytes({4, 1, 1, 254}), repeat(0, 8), bytes({1}), repeat(0, 7), bytes({0})})});
  f.push_back(
      {"clear game mask", client::ClearGameMask{7, MaskKind::Affinity, "g", false}, bytes({5, 7, 1, 1, "g", 0})});
  f.push_back(
      {"resolve external mask conflict",
       client::ResolveExternalMaskConflict{5, 6, MaskKind::Affinity, RequestedMask{MaskKind::CpuSet, 3}, "g", 0},
       bytes({13, 5, 6, 1, 0, 3, 1, "g", 0})});
  f.push_back({"set game mask for identity",
               client::SetGameMaskForIdentity{1, 2, RequestedMask{MaskKind::Affinity, 255}, "g", 300},
               bytes({14, 1, 2, 1, 251, 255, 0, 1, "g", 251, 44, 1})});
  f.push_back({"clear game mask for identity", client::ClearGameMaskForIdentity{1, 2, MaskKind::CpuSet, "g", 3, false},
               bytes({15, 1, 2, 0, 1, "g", 3, 0})});

  // Optimizer requests.
  f.push_back({"clear event logs", optimizer_message(optimizer::ClearEventLogs{}), bytes({0, 8})});
  f.push_back({"list programs", optimizer_message(optimizer::ListPrograms{}), bytes({0, 7})});
  f.push_back({"resync time", optimizer_message(optimizer::ResyncTime{}), bytes({0, 10})});
  f.push_back({"disk cleanup, empty run id", optimizer_message(optimizer::DiskCleanup{""}), bytes({0, 6, 0})});
  f.push_back({"network reset", optimizer_message(optimizer::NetworkAdmin{NetworkAdminRequest::NetworkReset, "abc"}),
               bytes({0, 11, 2, 3, "abc"})});
  f.push_back({"run optimizer, every option absent", optimizer_message(optimizer::RunOptimizer{}),
               cat({bytes({0, 1, 0, 0, 0}), repeat(0, 20), bytes({0})})});
  {
    optimizer::RunOptimizer run;
    run.config.priority_separation = 38;
    run.config.services = {{"a", std::nullopt}, {"b", false}};
    run.config.scheduler = {{"t", true}};
    run.run_id = "r";
    f.push_back(
        {"run optimizer with settings", optimizer_message(run),
         cat({bytes({0, 1, 0, 1, 1, "t", 1, 2, 1, "a", 0, 1, "b", 1, 0, 1, 38}), repeat(0, 19), bytes({1, "r"})})});
  }
  f.push_back({"run file verifier", optimizer_message(optimizer::RunFileVerifier{"r"}), bytes({0, 2, 1, "r"})});
  f.push_back({"delete temporary files", optimizer_message(optimizer::DeleteTemporaryFiles{"L", "r"}),
               bytes({0, 3, 1, "L", 1, "r"})});
  f.push_back({"remove OneDrive", optimizer_message(optimizer::RemoveOneDrive{"D", "L", "r"}),
               bytes({0, 4, 1, "D", 1, "L", 1, "r"})});
  f.push_back({"install updates", optimizer_message(optimizer::InstallUpdates{"r"}), bytes({0, 5, 1, "r"})});
  f.push_back({"disable game mode carries the run id", optimizer_message(optimizer::DisableGameMode{"run-1"}),
               bytes({0, 9, 5, "run-1"})});
  f.push_back({"optimizer ping", optimizer_message(optimizer::OptimizerPing{"tok"}), bytes({0, 14, 3, "tok"})});
  f.push_back({"machine startup item, common folder, disabled",
               optimizer_message(optimizer::WindowsCustomizeAdmin{
                   4, 300, admin_op::MachineStartupItem{MachineStartupSource::CommonStartupFolder, "App", false}}),
               bytes({0, 13, 4, 251, 44, 1, 10, 2, 3, "App", 0})});
  f.push_back({"machine startup item, 32-bit Run key",
               optimizer_message(optimizer::WindowsCustomizeAdmin{
                   1, 2, admin_op::MachineStartupItem{MachineStartupSource::MachineRun32, "x", true}}),
               bytes({0, 13, 1, 2, 10, 1, 1, "x", 1})});
  f.push_back({"windows setting switch",
               optimizer_message(optimizer::WindowsCustomizeAdmin{1, 2, admin_op::Recall{true}}),
               bytes({0, 13, 1, 2, 5, 1})});
  f.push_back({"empty contract", optimizer_message(optimizer::ContractVerification{3, {}}), bytes({0, 12, 3, 0})});
  f.push_back(
      {"contract: GameModeDvr tweak without checks",
       optimizer_message(optimizer::ContractVerification{3, {{expectation::Tweak{OptimizerTweak::GameModeDvr, {}}}}}),
       bytes({0, 12, 3, 1, 0, 17, 0})});
  f.push_back({"contract: CustomPowerPlan with a power plan check",
               optimizer_message(optimizer::ContractVerification{
                   3, {{expectation::Tweak{OptimizerTweak::CustomPowerPlan, {check::PowerPlan{"g"}}}}}}),
               bytes({0, 12, 3, 1, 0, 22, 1, 3, 1, "g"})});
  f.push_back({"contract: registry value absent on the machine hive",
               optimizer_message(optimizer::ContractVerification{
                   3,
                   {{expectation::Tweak{
                       OptimizerTweak::Telemetry,
                       {check::Registry{{RegistryHive::LocalMachine, "K", "V"}, expected_value::Absent{}}}}}}}),
               bytes({0, 12, 3, 1, 0, 5, 1, 0, 0, 1, "K", 1, "V", 1})});
  f.push_back(
      {"contract: registry dword 4294967295",
       optimizer_message(optimizer::ContractVerification{
           3,
           {{expectation::Tweak{OptimizerTweak::Hags,
                                {check::Registry{{RegistryHive::Users, "K", "V"},
                                                 expected_value::Present{registry_value::Dword{4294967295u}}}}}}}}),
       bytes({0, 12, 3, 1, 0, 18, 1, 0, 1, 1, "K", 1, "V", 0, 0, 252, 255, 255, 255, 255})});
  {
    VerificationContract contract;
    contract.expectations = {
        expectation::Tweak{OptimizerTweak::Homegroup,
                           {check::Service{"s", OptimizerServiceStartupType::Disabled, std::nullopt},
                            check::Service{"s", OptimizerServiceStartupType::Manual, OptimizerServiceState::Stopped}}},
        expectation::Service{"w", OptimizerServiceStartupType::AutoDelayed}, expectation::Task{"\\T", true}};
    f.push_back({"contract: service checks with and without state",
                 optimizer_message(optimizer::ContractVerification{3, contract}),
                 bytes({0, 12, 3, 3, 0, 1, 2, 1, 1, "s", 3, 0, 1, 1, "s", 1, 1, 1, 1, 1, "w", 2, 2, 2, "\\T", 1})});
  }

  // Frame-monitor requests.
  f.push_back({"stop recording abc at 300", frame_monitor_message(frame_monitor::Stop{"abc", 300}),
               bytes({1, 2, 3, "abc", 251, 44, 1})});
  f.push_back(
      {"start recording", frame_monitor_message(frame_monitor::Start{"i", "F", 7}), bytes({1, 1, 1, "i", 1, "F", 7})});
  f.push_back({"load details only", frame_monitor_message(frame_monitor::Load{"i", "F", true}),
               bytes({1, 3, 1, "i", 1, "F", 1})});
  f.push_back({"delete carries the folder, then the id", frame_monitor_message(frame_monitor::Delete{"F", "i"}),
               bytes({1, 4, 1, "F", 1, "i"})});
  f.push_back(
      {"rename", frame_monitor_message(frame_monitor::Rename{"i", "F", "T"}), bytes({1, 5, 1, "i", 1, "F", 1, "T"})});
  f.push_back({"boost snapshot",
               frame_monitor_message(frame_monitor::BoostSnapshot{
                   {BoostSnapshotEntry{"g.exe", "p", BoostProfileSource::UserOverride, MaskKind::Affinity, true}}}),
               bytes({1, 6, 1, 5, "g.exe", 1, "p", 1, 1, 1})});
  f.push_back({"foreground changed", frame_monitor_message(frame_monitor::ForegroundChanged{5, 300}),
               bytes({1, 7, 5, 251, 44, 1})});
  f.push_back({"foreground snapshot", frame_monitor_message(frame_monitor::ForegroundSnapshot{5, 300}),
               bytes({1, 8, 5, 251, 44, 1})});
  f.push_back({"disable away tracking", frame_monitor_message(frame_monitor::DisableAwayTracking{5, 300}),
               bytes({1, 9, 5, 251, 44, 1})});
  {
    Recording r;
    r.duration = 1000;
    r.process_filter = filter::Name{"game.exe"};
    r.timestamp = -2;
    r.summary_floats = {1.0f};
    r.away_ranges = {{1, 2}};
    f.push_back(
        {"new recording", frame_monitor_message(frame_monitor::New{"i", r}),
         cat({bytes({1, 0, 1, "i", 0, 0, 1, 251, 232, 3, 0, 1, 8, "game.exe", 0}), repeat(0, 8),
              bytes({1, 0, 0, 128, 63, 0, 0, 0}), bytes({0, 0, 0, 0, 0}), repeat(0, 16), bytes({3, 0, 1, 1, 2})})});
  }

  // VPN requests.
  f.push_back({"vpn hello", vpn_message(vpn::Hello{}), bytes({2, 0})});
  f.push_back({"vpn remove interface", vpn_message(vpn::RemoveInterface{}), bytes({2, 3})});
  f.push_back({"vpn interface details", vpn_message(vpn::RequestInterfaceDetails{}), bytes({2, 4})});
  f.push_back({"vpn recovery readback", vpn_message(vpn::RequestRecoveryReadback{}), bytes({2, 6})});
  f.push_back({"vpn create interface", vpn_message(vpn::CreateInterface{small_interface_config()}),
               bytes({2, 1, 0, 1, 0, 10, 0, 0, 2, 32, 1, 251, 0x6C, 0xCA, 0, 1, 7, "1.1.1.1", 1, 0, 1, 2})});
  {
    VpnInterfaceConfig c;
    c.private_key = WireGuardKey{};
    c.private_key->bytes.fill(0xAA);
    WireGuardPeer peer;
    peer.public_key.bytes.fill(0xBB);
    peer.endpoint = socket_addr::V6{{0x20, 0x01, 0x0d, 0xb8}, 443};
    peer.last_handshake = UnixTime{5, 500'000'000};
    peer.tx_bytes = 1;
    peer.rx_bytes = 2;
    peer.persistent_keepalive = 25;
    peer.allowed_ips = {IpNetwork{ip::V6{}, 0}};
    c.peers = {peer};
    f.push_back({"vpn switch interface with a peer", vpn_message(vpn::SwitchInterface{c}),
                 cat({bytes({2, 2, 1}), repeat(0xAA, 32), bytes({0, 0, 1}), repeat(0xBB, 32),
                      bytes({0, 1, 0x20, 0x01, 0x0d, 0xb8}), repeat(0, 12),
                      bytes({251, 0xBB, 0x01, 1, 5, 252, 0x00, 0x65, 0xCD, 0x1D, 1, 2, 25, 1, 1}), repeat(0, 16),
                      bytes({0, 0, 0, 0, 0})})});
  }
  f.push_back(
      {"vpn split tunnel update with an IP address route",
       vpn_message(vpn::UpdateSplitTunnel{
           7, SplitTunnelConfig{true,
                                SplitTunnelMode::Include,
                                SplitTunnelDnsMode::FollowAppRules,
                                {SplitTunnelAppEntry{"n", "C:\\n.exe", true}},
                                {SplitTunnelRouteEntry{RouteType::IpAddress, "1.2.3.4", true, false},
                                 SplitTunnelRouteEntry{RouteType::Network, "10.0.0.0/8", false, true}}}}),
       bytes({2, 5, 7, 1, 1, 1, 1, 1, "n", 8, "C:\\n.exe", 1, 2, 0, 7, "1.2.3.4", 1, 0, 2, 10, "10.0.0.0/8", 0, 1})});

  // Context-menu actions.
  f.push_back({"hide the print-image verb",
               client::ContextMenuAction{1, 2, context_menu::SetPresetHidden{ContextMenuPreset::PrintImage, true}},
               bytes({16, 1, 2, 5, 21, 1})});
  f.push_back({"create a submenu with one command",
               client::ContextMenuAction{
                   1, 2, context_menu::CreateEntry{ContextMenuScope::User, "P", submenu_with_one_command()}},
               bytes({16, 1, 2, 0, 1, 1, "P", 1, "A", 1, 1, "i", 1, 1, 1, "B", 0, 0, 1, "c"})});
  f.push_back(
      {"create an empty submenu",
       client::ContextMenuAction{
           1, 2, context_menu::CreateEntry{ContextMenuScope::Machine, "P", {"A", std::nullopt, entry_kind::Submenu{}}}},
       bytes({16, 1, 2, 0, 0, 1, "P", 1, "A", 0, 1, 0})});
  f.push_back({"rename entry", client::ContextMenuAction{1, 2, context_menu::Rename{ContextMenuScope::User, "P", "L"}},
               bytes({16, 1, 2, 1, 1, 1, "P", 1, "L"})});
  f.push_back({"edit command",
               client::ContextMenuAction{1, 2, context_menu::EditCommand{ContextMenuScope::User, "P", "c"}},
               bytes({16, 1, 2, 2, 1, 1, "P", 1, "c"})});
  f.push_back({"disable entry",
               client::ContextMenuAction{1, 2, context_menu::SetEnabled{ContextMenuScope::User, "P", false}},
               bytes({16, 1, 2, 3, 1, 1, "P", 0})});
  f.push_back({"delete entry", client::ContextMenuAction{1, 2, context_menu::Delete{ContextMenuScope::Machine, "P"}},
               bytes({16, 1, 2, 4, 0, 1, "P"})});
  f.push_back({"hide an add-on", client::ContextMenuAction{1, 2, context_menu::SetAddonHidden{"{C}", true}},
               bytes({16, 1, 2, 6, 3, "{C}", 1})});
  return f;
}

TEST(ClientMessage, DesktopEncodesEachFixtureToItsBytesAndTheServiceDecodesThemBack) {
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    auto size = client_message_size(fx.message);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, fx.wire.size());
    auto encoded = encode_client_message_to_vec(fx.message);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, fx.wire);
    auto decoded = decode_client_message(fx.wire);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, fx.message) << debug_text(*decoded);
  }
}

TEST(ClientMessage, LongFormIndexDecodesLikeTheShortOne) {
  auto decoded = decode_client_message(bytes({251, 7, 0}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_TRUE(std::holds_alternative<client::KeepAlive>(*decoded));
}

TEST(ClientMessage, RepeatedServiceKeepsTheLaterValue) {
  const Bytes wire = cat({bytes({0, 1, 0, 0, 2, 1, "a", 1, 0, 1, "a", 1, 1}), repeat(0, 20), bytes({0})});
  auto decoded = decode_client_message(wire);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const auto& run = std::get<optimizer::RunOptimizer>(std::get<client::Optimizer>(*decoded).request);
  ASSERT_EQ(run.config.services.size(), 1u);
  EXPECT_EQ(run.config.services.at("a"), std::optional<bool>(true));
}

TEST(ClientMessage, RecordingWithoutAwayRangesStillDecodes) {
  Recording r;
  r.process_filter = filter::Pid{4};
  auto full = encode_client_message_to_vec(frame_monitor_message(frame_monitor::New{"i", r})).value();
  ASSERT_EQ(full.back(), 0);  // the away-range count
  full.pop_back();
  auto decoded = decode_client_message(full);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(*decoded, frame_monitor_message(frame_monitor::New{"i", r}));
  // Ending inside the details-only flag is still a truncation.
  full.pop_back();
  auto cut = decode_client_message(full);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), codec::DecodeError::unexpected_end(1));
}

TEST(ClientMessage, HandshakeTimeCarriesNanosecondsIntoSeconds) {
  VpnInterfaceConfig c;
  WireGuardPeer peer;
  peer.endpoint = socket_addr::V4{{1, 2, 3, 4}, 5};
  peer.last_handshake = UnixTime{5, 1'500'000'000};
  c.peers = {peer};
  auto wire = encode_client_message_to_vec(vpn_message(vpn::CreateInterface{c})).value();
  auto decoded = decode_client_message(wire);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const auto& got = std::get<vpn::CreateInterface>(std::get<client::Vpn>(*decoded).request);
  EXPECT_EQ(got.config.peers.at(0).last_handshake, (UnixTime{6, 500'000'000}));
}

TEST(ClientMessage, FitsInFrameUpToExactlyOneMebibyte) {
  // 1 index byte, 1 count byte, 5 bytes of text length, then the text.
  client::SetTrackedProcessKeys at_limit{{std::string(1'048'576 - 7, 'k')}};
  EXPECT_EQ(client_message_size(at_limit).value(), 1'048'576u);
  EXPECT_TRUE(fits_in_frame(at_limit));
  client::SetTrackedProcessKeys over{{std::string(1'048'576 - 6, 'k')}};
  EXPECT_EQ(client_message_size(over).value(), 1'048'577u);
  EXPECT_FALSE(fits_in_frame(over));
}

TEST(ClientMessage, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  const std::string surrogate = "C:\\Games\\\xED\xA0\x80";  // an unpaired surrogate, UTF-8 encoded
  ClientMessage start = frame_monitor_message(frame_monitor::Start{"i", surrogate, 0});
  EXPECT_EQ(client_message_size(start).error(), EncodeError{EncodeErrorKind::InvalidText});
  EXPECT_EQ(encode_client_message_to_vec(start).error(), EncodeError{EncodeErrorKind::InvalidText});
  EXPECT_FALSE(fits_in_frame(start));
  ClientMessage keys = client::SetTrackedProcessKeys{{"ok", "\xC3\x28"}};
  EXPECT_FALSE(encode_client_message_to_vec(keys).has_value());
}

TEST(ClientMessage, DebugTextNamesVariantsAndFieldsAndHidesKeys) {
  EXPECT_EQ(debug_text(client::KeepAlive{}), "KeepAlive");
  EXPECT_EQ(debug_text(frame_monitor_message(frame_monitor::Stop{"abc", 300})),
            "FrameMonitor { request: Stop { id: \"abc\", stop_qpc: 300 } }");
  EXPECT_EQ(debug_text(client::ClearGameMask{7, MaskKind::Affinity, "g", false}),
            "ClearGameMask { pid: 7, kind: affinity, executable: \"g\", flag: false }");
  VpnInterfaceConfig c;
  c.private_key = WireGuardKey{};
  c.private_key->bytes.fill(0x41);
  const std::string text = debug_text(vpn_message(vpn::CreateInterface{c}));
  EXPECT_NE(text.find("private_key: Some(WireGuardKey(<redacted>))"), std::string::npos) << text;
  EXPECT_EQ(text.find("65"), std::string::npos) << text;
}

}  // namespace
}  // namespace vexa::ipc
