// Byte-exact fixtures of the service → desktop messages: each is encoded by the service's encoder
// (with its reusable buffer and in one exactly sized block) and decoded by the desktop's decoder,
// so both ends are pinned to the same bytes.

#include "common/ipc/server_message.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds bytes from numbers, texts with their one-byte length (t("abc") = 03 'a' 'b' 'c') and byte
// runs: bytes({6, t("id"), le(7, 4)}).
struct Piece {
  // Keeps the low 8 bits only, so a number above 255 has to come through le instead; a character
  // such as 'a' works too.
  Piece(int b) : data{static_cast<std::uint8_t>(b)} {}  // NOLINT: implicit on purpose
  // Lets t(...), le(...) and enc(...) stand in the same brace list as plain numbers.
  Piece(Bytes b) : data(std::move(b)) {}                // NOLINT
  Bytes data;
};
// Joins the pieces in the order given and adds nothing between them; counts, option tags and width
// markers have to be pieces themselves.
Bytes bytes(std::initializer_list<Piece> pieces) {
  Bytes out;
  for (const auto& p : pieces) out.insert(out.end(), p.data.begin(), p.data.end());
  return out;
}
// Right only up to 250 bytes: in the place of a length, 251 to 254 are width markers, so a longer
// text needs its length written out, such as 251, le(300, 2).
Bytes t(std::string_view s) {
  Bytes out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}
// Lowest byte first: le(300, 2) gives 44, 1, since 300 is 44 + 1 * 256. Bits above the width are
// dropped. The u128 parameter allows a width of 16, the largest for which the shift stays below
// 128.
Bytes le(codec::u128 v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
// Floats go on the wire as their raw bits, without the width markers of integers: 50.0f is
// 0x42480000 and so becomes 00 00 48 42.
Bytes f32(float v) { return le(std::bit_cast<std::uint32_t>(v), 4); }
Bytes f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
// Uses the codec's own encoder, so a fixture that takes part of its bytes from here pins what
// stands around the record, not the record's own layout.
template <typename T>
Bytes enc(const T& value) {
  return codec::encode_to_vec(value);
}

OptimizerFailureContext failure_context() {
  return {.operation = "disk_cleanup",
          .severity = OptimizerErrorSeverity::Critical,
          .message_id = "ERROR_X",
          .technical_details = "t"};
}
// The wire form of failure_context(): operation, severity 1 for Critical, message id, details. The
// two functions have to change together.
Bytes failure_context_bytes() { return bytes({t("disk_cleanup"), 1, t("ERROR_X"), t("t")}); }

CpuMaskError recycled_error() {
  return {.executable = "game.exe",
          .pid = 300,
          .mask_kind = MaskKind::Affinity,
          .reason = CpuMaskErrorReason::PidRecycled,
          .current_process = "other.exe",
          .message = "m"};
}
// The pid 300 is above 250, so it takes the marker 251 and two bytes. Then 1 is Affinity, 2 is
// PidRecycled, and the next 1 says that current_process is present.
Bytes recycled_error_bytes() { return bytes({t("game.exe"), 251, le(300, 2), 1, 2, 1, t("other.exe"), t("m")}); }

// A message built here starts with the bytes 3, 1, 'r': its index, then length and text of the run
// id. The event's own index comes next.
ServerMessage action(RestrictedActionEvent event) {
  return server::RestrictedActionUpdate{.run_id = "r", .event = std::move(event)};
}

// On the wire this is 2, t("T"), 1: the index of Task among the checks, the name and the flag.
VerificationCheck task_check() { return check::Task{.name = "T", .enabled = true}; }

// The lowest allowed index is 0 in all these errors, so callers give just the highest one and the
// one found.
codec::DecodeError variant_error(std::string type, std::uint32_t max, std::uint64_t found) {
  return codec::DecodeError::unexpected_variant(std::move(type), 0, max, found);
}

struct Fixture {
  std::string_view name;
  ServerMessage message;
  // The whole frame, starting with the index of the message's alternative.
  Bytes wire;
};

// Makes the table anew on each call. The maps spelled out in it have at most one entry, so no such
// row depends on the order in which a map is walked. A new alternative of ServerMessage needs a
// row here, or EveryIndexHasAFixture fails.
std::vector<Fixture> fixtures() {
  // 250 is the largest length that fits in the single byte; the next two texts need the marker 251
  // and a u16.
  const std::string text250(250, 'a');
  const std::string text251(251, 'b');
  // 300 fills both bytes of the u16: 44 first, then 1, as 44 + 256 is 300.
  const std::string text300(300, 'c');
  // Default values that go both into the messages and, through enc, into the expected bytes. Their
  // rows fix what surrounds them: 0, 0 before a full snapshot, 0, 1 before telemetry, then 1 for a
  // present inventory and 0 for absent details.
  system::System live;
  system::SystemInventory inventory;
  // With only the top bit set, the mask needs the marker 254 and all 16 bytes; anything that cut
  // it to 64 bits would turn it into 0.
  ProcessMaskSnapshot high_mask{.cpu_set_mask = codec::u128{1} << 127, .affinity_mask = std::nullopt};

  // Read a row's bytes as index, then fields in order: a list or map starts with its count, an
  // optional is 0, or 1 and its value, an enum or nested variant is its index. Integers up to 250
  // take one byte; 251, 252, 253 and 254 announce 2, 4, 8 and 16 bytes. In "repair_failed with
  // code 3010", after the run id, 1 is Finished, 1 precedes the progress text, 1 marks an outcome,
  // 0 is FileVerifier, 5 RepairFailed, 1 marks a code, and 251, 0xC2, 0x0B is 11 * 256 + 194 =
  // 3010.
  std::vector<Fixture> f = {
      {"keep-alive", server::KeepAlive{}, {6}},
      {"closing", server::ConnectionClosing{}, {5}},
      {"snapshot starts 00 00", server::SystemUpdate{system::IncomingSystem{live}}, bytes({0, 0, enc(live)})},
      {"telemetry with inventory, no details",
       server::SystemUpdate{system::IncomingSystem{system::IncomingTelemetry{live, inventory, std::nullopt}}},
       bytes({0, 1, enc(live), 1, enc(inventory), 0})},
      {"empty recordings map", server::Recordings{}, {1, 0}},
      {"programs", server::Programs{{"a", "bc"}}, bytes({2, 2, t("a"), t("bc")})},
      {"progress float is raw little-endian",
       action(action_event::Progress{.progress_event = "optimizer_progress", .increment = 50.0f}),
       bytes({3, t("r"), 0, t("optimizer_progress"), 0x00, 0x00, 0x48, 0x42})},
      {"finished without detail or outcome", action(action_event::Finished{}), bytes({3, t("r"), 1, 0, 0})},
      {"repair_failed without a code",
       action(action_event::Finished{
           .progress_event = std::nullopt,
           .outcome = ActionOutcome{action_outcome::FileVerifier{file_verifier::RepairFailed{}}}}),
       bytes({3, t("r"), 1, 0, 1, 0, 5, 0})},
      {"repair_failed with code 3010",
       action(action_event::Finished{
           .progress_event = "verifier_progress",
           .outcome = ActionOutcome{action_outcome::FileVerifier{file_verifier::RepairFailed{3010}}}}),
       bytes({3, t("r"), 1, 1, t("verifier_progress"), 1, 0, 5, 1, 251, 0xC2, 0x0B})},
      {"files unconfirmed, appended after the earlier results",
       action(action_event::Finished{
           .progress_event = std::nullopt,
           .outcome = ActionOutcome{action_outcome::FileVerifier{file_verifier::FilesUnconfirmed{}}}}),
       bytes({3, t("r"), 1, 0, 1, 0, 7})},
      {"repair source unavailable",
       action(action_event::Finished{
           .progress_event = std::nullopt,
           .outcome = ActionOutcome{action_outcome::FileVerifier{file_verifier::RepairSourceUnavailable{3}}}}),
       bytes({3, t("r"), 1, 0, 1, 0, 4, 3})},
      {"disk cleanup freed bytes",
       action(action_event::Finished{.progress_event = std::nullopt,
                                     .outcome = ActionOutcome{action_outcome::DiskCleanup{4096}}}),
       bytes({3, t("r"), 1, 0, 1, 1, 1, 251, le(4096, 2)})},
      {"action failure", action(action_event::Failed{failure_context()}),
       bytes({3, t("r"), 2, failure_context_bytes()})},
      {"stage redistributable_install", action(action_event::Stage{ActionStage::RedistributableInstall}),
       bytes({3, t("r"), 3, 9})},
      {"frontend event carries plain text", server::FrontendEvent{.event = "optimizer_detail", .text = "{not json"},
       bytes({4, t("optimizer_detail"), t("{not json")})},
      {"restart explorer in session 1", server::RestartExplorer{1}, {7, 1}},
      {"text of 250 bytes has one length byte", server::TaskFinished{text250}, bytes({8, 250, Bytes(250, 'a')})},
      {"text of 251 bytes", server::TaskFinished{text251}, bytes({8, 251, 251, 0, Bytes(251, 'b')})},
      {"text of 300 bytes", server::TaskFinished{text300}, bytes({8, 251, 44, 1, Bytes(300, 'c')})},
      {"optimizer failed", server::OptimizerFailed{failure_context()}, bytes({9, failure_context_bytes()})},
      {"verified report, completed with empty lists",
       server::VerifiedOptimizerReport{.run_id = "r",
                                       .user_sid = "S-1",
                                       .elapsed_seconds = 1.5,
                                       .outcome = OptimizerVerifiedRunOutcome{run_outcome::Completed{}}},
       bytes({10, t("r"), t("S-1"), f64(1.5), 0, 0, 0, 0})},
      {"verified report, aborted",
       server::VerifiedOptimizerReport{
           .run_id = "r",
           .user_sid = "S",
           .elapsed_seconds = 0,
           .outcome = OptimizerVerifiedRunOutcome{run_outcome::Aborted{OptimizerRuntimeResults{
               .debloat_results = {"x"},
               .application_diagnostics = {{diagnostic_target::Tweak{OptimizerTweak::CustomPowerPlan}, "m"},
                                           {diagnostic_target::Service{""}, ""},
                                           {diagnostic_target::Operation{OptimizerApplicationOperation::Services},
                                            "o"}}}}}},
       bytes({10, t("r"), t("S"), f64(0), 1, 1, t("x"), 3, 0, 22, t("m"), 1, t(""), t(""), 2, 2, t("o")})},
      {"mask error", server::MaskError{recycled_error()}, bytes({11, recycled_error_bytes()})},
      {"empty frame rates", server::LatencyOrFps{LatencyOrFps{game_metric::GameFps{}}}, {12, 1, 0}},
      {"latency of one game", server::LatencyOrFps{LatencyOrFps{game_metric::GameLatency{{{"cs2", 12.5f}}}}},
       bytes({12, 0, 1, t("cs2"), 1, f32(12.5f)})},
      {"game mask end record",
       server::GameMaskChanged{GameMaskUpdate{.snapshot = std::nullopt,
                                              .key = "k.exe",
                                              .title = "K",
                                              .pid = 7,
                                              .creation_time = 5,
                                              .stopped = true,
                                              .stopped_reason = GameMaskStoppedReason::OverrideRemoved,
                                              .process_key = "k",
                                              .inherited = false}},
       bytes({13, 0, t("k.exe"), t("K"), 7, 5, 1, 1, t("k"), 0})},
      {"snapshot mask with bit 127",
       server::GameMaskChanged{GameMaskUpdate{.snapshot = high_mask,
                                              .key = "",
                                              .title = "",
                                              .pid = 0,
                                              .creation_time = 0,
                                              .stopped = false,
                                              .stopped_reason = GameMaskStoppedReason::Running,
                                              .process_key = "",
                                              .inherited = true}},
       bytes({13, 1, 1, 254, le(codec::u128{1} << 127, 16), 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"snapshot present with both masks absent",
       server::GameMaskChanged{GameMaskUpdate{.snapshot = ProcessMaskSnapshot{}}},
       bytes({13, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"vpn create success", server::Vpn{VpnResponse{vpn_response::CreateSuccess{}}}, {14, 0}},
      {"vpn switch cleanup required", server::Vpn{VpnResponse{vpn_response::SwitchCleanupRequired{"why", true}}},
       bytes({14, 20, t("why"), 1})},
      {"vpn hello state",
       server::Vpn{VpnResponse{vpn_response::HelloStateSync{VpnHelloState{.active = true,
                                                                          .applied_local_network_access = false,
                                                                          .split_tunnel_active = true,
                                                                          .split_tunnel_mode = SplitTunnelMode::Include,
                                                                          .split_tunnel_app_count = 1,
                                                                          .split_tunnel_single_app_path = "C:\\a.exe",
                                                                          .split_tunnel_route_count = 2}}}},
       bytes({14, 3, 1, 1, 0, 1, 1, 1, 1, 1, t("C:\\a.exe"), 2})},
      {"vpn split tunnel error without request id",
       server::Vpn{VpnResponse{vpn_response::SplitTunnelUpdateError{
           std::nullopt, SplitTunnelFailureContext{"cleanup", "ERROR_SPLIT_TUNNEL_GENERIC", "d", std::nullopt}}}},
       bytes({14, 13, 0, t("cleanup"), t("ERROR_SPLIT_TUNNEL_GENERIC"), t("d"), 0})},
      {"vpn split tunnel success", server::Vpn{VpnResponse{vpn_response::SplitTunnelUpdateSuccess{9}}}, {14, 12, 9}},
      {"vpn error", server::Vpn{VpnResponse{vpn_response::Error{"e"}}}, bytes({14, 16, t("e")})},
      {"games registry row", server::GamesRegistry{{{"quake3.exe", GameEntry{"Quake III", std::nullopt}}}},
       bytes({15, 1, t("quake3.exe"), t("Quake III"), 0})},
      {"games update row", server::GamesUpdate{{{"k", GameEntry{"K", "132000000000000000"}}}},
       bytes({16, 1, t("k"), t("K"), 1, t("132000000000000000")})},
      {"cpu information, nothing known", server::CpuInfo{system::CpuInfo{}}, {17, 2, 0, 0, 0, 0, 0}},
      {"recording deleted", server::RecordingDeleted{"id"}, bytes({18, t("id")})},
      {"empty service-control update", server::ServiceControlUpdate{}, {0x13, 0, 0, 0, 0}},
      {"service-control update", server::ServiceControlUpdate{ServiceControlUpdatePayload{true, {"SysMain"}, true, 2}},
       bytes({0x13, 1, 1, t("SysMain"), 1, 2})},
      {"isolation update without a layout constraint",
       server::BackgroundIsolationUpdate{
           BackgroundIsolationUpdatePayload{.active = true,
                                            .isolated = {"a.exe"},
                                            .cpu_set_masks = {"5"},
                                            .service_cpu_set_masks = {},
                                            .cleared = false,
                                            .cleared_failed = 1,
                                            .unresolved_count = 2,
                                            .preset = BackgroundIsolationPreset::Extreme,
                                            .layout_constraint = std::nullopt}},
       bytes({20, 1, 1, t("a.exe"), 1, t("5"), 0, 0, 1, 2, 3, 0})},
      {"isolation update with a layout constraint",
       server::BackgroundIsolationUpdate{BackgroundIsolationUpdatePayload{
           .layout_constraint =
               BackgroundIsolationLayoutConstraint{BackgroundIsolationLayoutConstraintReason::SelectedCoresReduced,
                                                   8, 4}}},
       bytes({20, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 8, 4})},
      {"process snapshot, one entry with everything absent",
       server::ProcessSnapshot{{ProcessSnapshotEntry{.name = "a.exe", .pid = 4}}},
       bytes({21, 1, t("a.exe"), 4, 0, 0, 0})},
      {"process snapshot, one entry with everything present",
       server::ProcessSnapshot{{ProcessSnapshotEntry{"a", 300, 4096, "C:\\a", 1.5f}}},
       bytes({21, 1, t("a"), 251, le(300, 2), 1, 251, le(4096, 2), 1, t("C:\\a"), 1, f32(1.5f)})},
      {"clear result in flight",
       server::BackgroundIsolationClearResult{{3, BackgroundIsolationClearStatus::InFlight, 0}},
       {22, 3, 4, 0}},
      {"mask operation 7 applied without error",
       server::MaskOperationResult{{7, MaskOperationStatus::Applied, std::nullopt}},
       {0x17, 7, 1, 0}},
      {"mask operation failed with error",
       server::MaskOperationResult{{8, MaskOperationStatus::Failed, recycled_error()}},
       bytes({0x17, 8, 5, 1, recycled_error_bytes()})},
      {"verification reply without observations, request id 2^32",
       server::VerificationReply{.request_id = 1ull << 32, .result = verification_result::Ok{}},
       bytes({24, 253, le(1ull << 32, 8), 0, 0})},
      {"verification reply, transport error TimedOut",
       server::VerificationReply{.request_id = 1,
                                 .result = verification_result::Err{OptimizerVerificationTransportError::TimedOut}},
       {24, 1, 1, 6}},
      {"verification observations",
       server::VerificationReply{
           .request_id = 2,
           .result = verification_result::Ok{{VerificationObservation{
               .expectation = expectation::Task{.name = "T", .enabled = true},
               .status = OptimizerScanStatus::Failed,
               .diagnostics = {diagnostic::Mismatch{task_check(), actual::Registry{}},
                               diagnostic::Mismatch{task_check(), actual::Service{OptimizerServiceStartupType::Disabled,
                                                                                  OptimizerServiceState::Other}},
                               diagnostic::Missing{task_check()}, diagnostic::ReadError{task_check(), "denied"}}}}}},
       bytes({24, 2,      0, 1, 2, t("T"), 1, 1, 4,      0, 2, t("T"), 1,      0, 0,          0,
              2,  t("T"), 1, 1, 3, 2,      1, 2, t("T"), 1, 2, 2,      t("T"), 1, t("denied")})},
      {"admin reply success", server::AdminOperationReply{.request_id = 5, .result = admin_result::Ok{}}, {25, 5, 0}},
      {"admin reply failure",
       server::AdminOperationReply{.request_id = 5, .result = admin_result::Err{failure_context()}},
       bytes({25, 5, 1, failure_context_bytes()})},
      {"context menu success", server::ContextMenuResult{.request_id = 6, .error_code = std::nullopt}, {26, 6, 0}},
      {"context menu timed out", server::ContextMenuResult{.request_id = 6, .error_code = "service_timeout"},
       bytes({26, 6, 1, t("service_timeout")})},
      {"recording progress with timestamp -1",
       server::RecordingProgress{.id = "r",
                                 .process_filter = filter::Pid{5},
                                 .duration = std::nullopt,
                                 .timestamp = -1,
                                 .started = 9,
                                 .stopped = std::nullopt,
                                 .frame_count = 3},
       bytes({27, t("r"), 0, 5, 0, 1, 1, 9, 0, 3})},
      {"recording progress with timestamp +1 and a name filter",
       server::RecordingProgress{.id = "r",
                                 .process_filter = filter::Name{"g.exe"},
                                 .duration = 60,
                                 .timestamp = 1,
                                 .started = std::nullopt,
                                 .stopped = std::nullopt,
                                 .frame_count = 0},
       bytes({27, t("r"), 1, t("g.exe"), 1, 60, 2, 0, 0, 0})},
      {"recording file failed", server::RecordingFileFailed{"id"}, bytes({28, t("id")})},
      {"optimizer ping answer", server::OptimizerRequestAck{.token = "tok", .ready = true}, bytes({29, t("tok"), 1})},
  };
  // The signed timestamps of the recording rows are zig-zag numbers: -1 is written as 1 and +1 as
  // 2, so small values of either sign stay one byte long.
  return f;
}

TEST(ServerMessageFixtures, EncodeToTheBytesAndDecodeBack) {
  // One buffer serves all rows, so bytes left over from an earlier message would show up in a
  // later one.
  codec::ServerEncodeBuffer buffer;
  for (const auto& fx : fixtures()) {
    SCOPED_TRACE(std::string(fx.name));
    auto with_buffer = encode_server_message(buffer, fx.message);
    // An ASSERT, as the next line dereferences the result; a failure here ends the whole test, and
    // the rows after it do not run.
    ASSERT_TRUE(with_buffer.has_value());
    EXPECT_EQ(*with_buffer, fx.wire);
    // The second encoder works without the caller's buffer and must write the same bytes.
    auto sized = encode_server_message_to_vec(fx.message);
    ASSERT_TRUE(sized.has_value());
    EXPECT_EQ(*sized, fx.wire);
    // The size pass has to count exactly what the encoders write, width markers included.
    EXPECT_EQ(server_message_size(fx.message).value(), fx.wire.size());
    // Decoding starts from the hand-written bytes, not from the encoder's output, so a mistake
    // made the same way on both sides cannot cancel out.
    auto decoded = decode_server_message(fx.wire);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_TRUE(*decoded == fx.message) << debug_text(*decoded);
  }
}

TEST(ServerMessageFixtures, EveryIndexHasAFixture) {
  // ServerMessage::variant names the std::variant that the message derives from; variant_size_v
  // does not accept the derived class itself.
  std::vector<bool> seen(std::variant_size_v<ServerMessage::variant>, false);
  // Several rows share an index, so this marks indexes rather than counting rows.
  for (const auto& fx : fixtures()) seen[fx.message.index()] = true;
  // An EXPECT and not an ASSERT, so one run names all indexes that lack a row.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "index " << i;
}

// Inputs the desktop reads differently from the service's shortest form, or reads at all.
struct Accepted {
  std::string_view name;
  Bytes wire;
  ServerMessage expected;
};

// These cases check the decoder alone: encoding the expected message again may give other, shorter
// bytes, so they cannot move into fixtures().
TEST(ServerMessageDecoding, AcceptsEveryVarintWidthTheFieldHolds) {
  // {251, 6, 0} is the index 6 in two bytes and decodes like the single byte 6: a marker may be
  // wider than the value needs, as long as the field's type holds that width. A pid takes 252, a
  // u64 mask 253. Where a map key repeats, the entry read last wins, while the process list, being
  // no map, keeps both entries. Zig-zag 3 is odd and so negative: -(3 + 1) / 2 = -2.
  const std::vector<Accepted> cases = {
      {"index in its u16 form", {251, 6, 0}, server::KeepAlive{}},
      {"vpn index in its u16 form", bytes({14, 251, 20, 0, t("x"), 1}),
       server::Vpn{VpnResponse{vpn_response::SwitchCleanupRequired{"x", true}}}},
      {"pid with the marker 252", bytes({21, 1, t("a"), 252, le(7, 4), 0, 0, 0}),
       server::ProcessSnapshot{{ProcessSnapshotEntry{.name = "a", .pid = 7}}}},
      {"named CPU mask with the marker 253",
       bytes({17, 0, 0, 1, t("All"), 253, le(0xFFFF'FFFF'FFFF'FFFFull, 8), 0, 0, 0}),
       server::CpuInfo{system::CpuInfo{.manufacturer = system::Manufacturer::Amd,
                                       .cpu_masks = {{"All", 0xFFFF'FFFF'FFFF'FFFFull}}}}},
      {"empty process snapshot", {21, 0}, server::ProcessSnapshot{}},
      {"two processes with the same pid are both kept, in wire order",
       bytes({21, 2, t("a"), 4, 0, 0, 0, t("b"), 4, 0, 0, 0}),
       server::ProcessSnapshot{
           {ProcessSnapshotEntry{.name = "a", .pid = 4}, ProcessSnapshotEntry{.name = "b", .pid = 4}}}},
      {"system index in its u16 form", bytes({0, 251, 0, 0, enc(system::System{})}),
       server::SystemUpdate{system::IncomingSystem{system::System{}}}},
      {"repeated interpolation name keeps the later value",
       bytes({14, 13, 0, t("o"), t("m"), t(""), 1, 2, t("k"), t("A"), t("k"), t("B")}),
       server::Vpn{VpnResponse{vpn_response::SplitTunnelUpdateError{
           std::nullopt,
           SplitTunnelFailureContext{"o", "m", "", std::unordered_map<std::string, std::string>{{"k", "B"}}}}}}},
      {"registry value found as an empty binary", bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 0, 2, t("T"), 1, 0, 1, 2, 0}),
       server::VerificationReply{
           .request_id = 0,
           .result = verification_result::Ok{{VerificationObservation{
               .expectation = expectation::Task{.name = "T", .enabled = true},
               .status = OptimizerScanStatus::Applied,
               .diagnostics = {diagnostic::Mismatch{task_check(), actual::Registry{registry_value::Binary{}}}}}}}}},
      {"zig-zag 3 reads as -2", bytes({27, t("r"), 0, 1, 0, 3, 0, 0, 0}),
       server::RecordingProgress{.id = "r", .process_filter = filter::Pid{1}, .timestamp = -2}},
      {"clear status in_flight",
       {22, 0, 4, 0},
       server::BackgroundIsolationClearResult{{0, BackgroundIsolationClearStatus::InFlight, 0}}},
      {"a repeated game key keeps the later entry", bytes({16, 2, t("k"), t("A"), 0, t("k"), t("B"), 0}),
       server::GamesUpdate{{{"k", GameEntry{"B", std::nullopt}}}}},
      {"layout reason 5", bytes({20, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0}),
       server::BackgroundIsolationUpdate{BackgroundIsolationUpdatePayload{
           .layout_constraint =
               BackgroundIsolationLayoutConstraint{BackgroundIsolationLayoutConstraintReason::SelectedCoresReduced,
                                                   0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // No case may leave a byte over, since a frame with trailing bytes is refused.
    auto decoded = decode_server_message(c.wire);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_TRUE(*decoded == c.expected) << debug_text(*decoded);
  }
}

TEST(ServerMessageDecoding, NanAndInfinityPassUnchanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // After the pid 1, the two zeros are absent optionals, and the last 1 announces the CPU
  // percentage, here the four raw bytes of a NaN.
  auto decoded = decode_server_message(bytes({21, 1, t("a"), 1, 0, 0, 1, f32(nan)}));
  ASSERT_TRUE(decoded.has_value());
  // The reference reaches into decoded, which has to stay alive. at(0) throws on an empty list,
  // where [0] would be undefined.
  const auto& entry = std::get<server::ProcessSnapshot>(*decoded).processes.at(0);
  // NaN is unequal to itself, so comparing whole messages, as the other tests do, would fail even
  // on a right result.
  EXPECT_TRUE(std::isnan(*entry.average_cpu_percent));

  // 12 and 1 select the frame rates; then come one entry, its name, the tag of a present value and
  // the value.
  auto fps = decode_server_message(bytes({12, 1, 1, t("g"), 1, f32(std::numeric_limits<float>::infinity())}));
  ASSERT_TRUE(fps.has_value());
  const auto& metrics = std::get<game_metric::GameFps>(std::get<server::LatencyOrFps>(*fps).metrics);
  EXPECT_TRUE(std::isinf(*metrics.fps.at("g")));
}

TEST(ServerMessageDecoding, SameRecordingIdTwiceKeepsTheLaterRecording) {
  // The two recordings differ in timestamp and filter, so the final comparison tells which one was
  // kept.
  Recording first;
  first.timestamp = 1;
  Recording second;
  second.timestamp = 2;
  second.process_filter = filter::Name{"g.exe"};
  // The count 2 is the number of entries on the wire, not of distinct ids; the second entry
  // replaces the first in the map.
  auto decoded = decode_server_message(bytes({1, 2, t("id"), enc(first), t("id"), enc(second)}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const auto& map = std::get<server::Recordings>(*decoded).recordings;
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("id"), second);
}

TEST(ServerMessageDecoding, InterfaceDataKeepsTheLastPeerOfARepeatedKey) {
  WireGuardPeer a;
  a.public_key.bytes.fill(1);
  a.endpoint = socket_addr::V4{{10, 0, 0, 1}, 51820};
  a.allowed_ips = {IpNetwork{ip::V6{}, 128}};
  // b shares a's key and differs in two fields, so the later peer can be told from the earlier
  // one.
  WireGuardPeer b = a;
  b.tx_bytes = 99;
  b.last_handshake = UnixTime{4, 500'000'000};
  // Keys are 32 raw bytes without a length in front. These equal the public key set in a and
  // copied to b.
  const Bytes key(32, 1);
  // 14 is Vpn and 10 is InterfaceData. The port 51820 is 0xCA6C, so 251 is followed by 0x6C, 0xCA.
  // The 2 counts the peers on the wire, each with its map key before the peer record.
  auto decoded = decode_server_message(bytes({14, 10, 251, le(51820, 2), 2, key, enc(a), key, enc(b)}));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const auto& host = std::get<vpn_response::InterfaceData>(std::get<server::Vpn>(*decoded).response).host;
  EXPECT_EQ(host.listen_port, 51820);
  // Two wire entries give one peer, which is what lets the next line take begin() without a
  // search.
  ASSERT_EQ(host.peers.size(), 1u);
  EXPECT_EQ(host.peers.begin()->second, b);
}

TEST(ServerMessageDecoding, HandshakeNanosecondsCarryIntoSeconds) {
  // One peer: map key, public key, no preshared key, endpoint 1.2.3.4:0, last handshake 4 s and
  // 1.5e9 ns, counters 0, keep-alive 0, no allowed networks.
  const Bytes wire = bytes(
      {14, 10, 0, 1, Bytes(32, 0), Bytes(32, 0), 0, 0, 1, 2, 3, 4, 0, 1, 4, 252, le(1'500'000'000, 4), 0, 0, 0, 0});
  // 1,500,000,000 is above 65,535 and below 2^32, hence the marker 252 with four bytes in the
  // frame.
  auto decoded = decode_server_message(wire);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const auto& host = std::get<vpn_response::InterfaceData>(std::get<server::Vpn>(*decoded).response).host;
  // Whole seconds move out of the nanoseconds: 4 s and 1,500,000,000 ns become 5 s and 500,000,000
  // ns, which leaves less than one second in the second field.
  EXPECT_EQ(host.peers.begin()->second.last_handshake, (UnixTime{5, 500'000'000}));
}

TEST(ServerMessagePayloadDecoders, ReadExactlyTheirPayloadAndLeaveTheRest) {
  // One entry named a with pid 4 and three absent optionals; 0xEE follows the payload and is no
  // part of it.
  const Bytes wire = bytes({1, t("a"), 4, 0, 0, 0, 0xEE});
  codec::Decoder d(wire, codec::ChargeSchedule::desktop());
  auto list = decode_process_snapshot_list(d);
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(*list, (std::vector<ProcessSnapshotEntry>{{.name = "a", .pid = 4}}));
  // Unlike decode_server_message, which refuses trailing bytes, a payload decoder stops behind its
  // own part and leaves the rest to its caller.
  EXPECT_EQ(d.remaining(), 1u);

  // 1 marks the constraint as present, 2 is ReducedCapacity, and 8 and 4 are its two numbers.
  const Bytes constraint = {1, 2, 8, 4, 0xEE};
  codec::Decoder c(constraint, codec::ChargeSchedule::desktop());
  auto value = decode_background_isolation_layout_constraint(c);
  ASSERT_TRUE(value.has_value());
  // The arrow opens the decoding result; value() then opens the optional that the leading 1
  // filled, and would throw if it were empty.
  EXPECT_EQ(value->value().reason, BackgroundIsolationLayoutConstraintReason::ReducedCapacity);
  EXPECT_EQ(c.remaining(), 1u);

  // A count of one group and ten zero bytes, which give a group equal to a default-made one.
  const Bytes samples = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  codec::Decoder h(samples, codec::ChargeSchedule::desktop());
  auto groups = decode_hardware_sample_list(h);
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(*groups, std::vector<HardwareSample>(1));
  // Six zero bytes pass as before; the seventh is read as the tag of an optional float, where just
  // 0 and 1 are valid, so 2 is refused with 1 as the highest.
  const Bytes seventh_tag_2 = bytes({1, 0, 0, 0, 0, 0, 0, 2});
  codec::Decoder bad(seventh_tag_2, codec::ChargeSchedule::desktop());
  EXPECT_EQ(decode_hardware_sample_list(bad).error(), variant_error("Option<f32>", 1, 2));
}

// Refusals ---------------------------------------------------------------------------------------------

struct Refused {
  std::string_view name;
  Bytes wire;
  // The error carries details, such as the type name, the highest index and the one found, so a
  // case also tells at which field decoding stopped.
  codec::DecodeError error;
};

// A valid frame up to the count of gpus: 0 for SystemUpdate, 0 for a full System, then the two
// records that stand before that list. The case that uses it appends the count under test.
Bytes system_prefix_before_gpus() { return bytes({0, 0, enc(system::Motherboard{}), enc(system::Cpu{})}); }

// The frames are valid up to the byte or field under test, so their leading fields have to be kept
// in step with the message layout; otherwise a case stops sooner, with another error.
TEST(ServerMessageDecoding, RefusesMalformedInputWithTheCodecsErrors) {
  using codec::DecodeError;
  using codec::IntegerType;
  // An index is read as a u32, so the marker 253 is refused for its width though the value 6 would
  // fit. unexpected_end carries the number of missing bytes: a text of length 5 with one byte
  // present lacks 4, a float cut after two bytes lacks 2. Counts such as 2^40 give limit_exceeded,
  // not unexpected_end. In the text 0xC3, 0x28 the first byte calls for a continuation byte from
  // 0x80 to 0xBF, which 0x28 is not, so it is not UTF-8.
  const std::vector<Refused> cases = {
      {"trailing byte after a keep-alive", {6, 0}, DecodeError::other("server message contains trailing bytes")},
      {"index 30", {30}, variant_error("ServerMessage", 29, 30)},
      {"empty frame", {}, DecodeError::unexpected_end(1)},
      {"index in the u64 form",
       {253, 6, 0, 0, 0, 0, 0, 0, 0},
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"gpus count of 2^40 in a few-byte frame", bytes({system_prefix_before_gpus(), 253, le(1ull << 40, 8)}),
       DecodeError::limit_exceeded()},
      {"process snapshot count of 2^40", bytes({21, 253, le(1ull << 40, 8)}), DecodeError::limit_exceeded()},
      {"recording map count of 2^40", bytes({1, 253, le(1ull << 40, 8)}), DecodeError::limit_exceeded()},
      {"bool byte 2", {0x13, 2, 0, 0, 0}, DecodeError::invalid_boolean(2)},
      {"IncomingSystem index 2", {0, 2}, variant_error("IncomingSystem", 1, 2)},
      {"inventory tag 2 after the live record", bytes({0, 1, enc(system::System{}), 2}),
       variant_error("Option<SystemInventory>", 1, 2)},
      {"mask status 6", {0x17, 7, 6, 0}, variant_error("MaskOperationStatus", 5, 6)},
      {"mask error option tag 2", {0x17, 7, 5, 2}, variant_error("Option<CpuMaskError>", 1, 2)},
      {"mask kind 2", bytes({11, t("g"), 1, 2, 0, 0, t("")}), variant_error("MaskKind", 1, 2)},
      {"mask error reason 3", bytes({11, t("g"), 1, 0, 3, 0, t("")}), variant_error("CpuMaskErrorReason", 2, 3)},
      {"stopped reason 3", bytes({13, 0, t(""), t(""), 0, 0, 1, 3}), variant_error("GameMaskStoppedReason", 2, 3)},
      {"stopped reason with the marker 253", bytes({13, 0, t(""), t(""), 0, 0, 1, 253}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"snapshot tag 2", {13, 2}, variant_error("Option<ProcessMaskSnapshot>", 1, 2)},
      {"clear status 5", {22, 0, 5, 0}, variant_error("BackgroundIsolationClearStatus", 4, 5)},
      {"preset 5", {20, 0, 0, 0, 0, 0, 0, 0, 5}, variant_error("BackgroundIsolationPreset", 4, 5)},
      {"layout reason 6",
       {20, 0, 0, 0, 0, 0, 0, 0, 0, 1, 6},
       variant_error("BackgroundIsolationLayoutConstraintReason", 5, 6)},
      {"latency-or-fps index 2", {12, 2, 0}, variant_error("LatencyOrFps", 1, 2)},
      {"action event index 4", bytes({3, t("r"), 4}), variant_error("RestrictedActionEvent", 3, 4)},
      {"action outcome index 2", bytes({3, t("r"), 1, 0, 1, 2}), variant_error("ActionOutcome", 1, 2)},
      {"file verifier result 8", bytes({3, t("r"), 1, 0, 1, 0, 8}), variant_error("FileVerifierResult", 7, 8)},
      {"stage 10", bytes({3, t("r"), 3, 10}), variant_error("ActionStage", 9, 10)},
      {"finished detail tag 2", bytes({3, t("r"), 1, 2}), variant_error("Option<String>", 1, 2)},
      {"progress float cut after two bytes", bytes({3, t("r"), 0, t("p"), 0, 0}), DecodeError::unexpected_end(2)},
      {"severity 2", bytes({9, t("op"), 2}), variant_error("OptimizerErrorSeverity", 1, 2)},
      {"tweak 23", bytes({10, t(""), t(""), f64(0), 1, 0, 1, 0, 23}), variant_error("OptimizerTweak", 22, 23)},
      {"diagnostic target 3", bytes({10, t(""), t(""), f64(0), 1, 0, 1, 3}),
       variant_error("OptimizerApplicationDiagnosticTarget", 2, 3)},
      {"application operation 3", bytes({10, t(""), t(""), f64(0), 1, 0, 1, 2, 3}),
       variant_error("OptimizerApplicationOperation", 2, 3)},
      {"run outcome 2", bytes({10, t(""), t(""), f64(0), 2}), variant_error("OptimizerVerifiedRunOutcome", 1, 2)},
      {"scan status 3", bytes({24, 0, 0, 1, 2, t("T"), 1, 3}), variant_error("OptimizerScanStatus", 2, 3)},
      {"diagnostic 3", bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 3}), variant_error("VerificationDiagnostic", 2, 3)},
      {"actual 4", bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 0, 2, t("T"), 1, 4}),
       variant_error("VerificationActual", 3, 4)},
      {"service state 3", bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 0, 2, t("T"), 1, 1, 0, 3}),
       variant_error("OptimizerServiceState", 2, 3)},
      {"task actual bool 2", bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 0, 2, t("T"), 1, 2, 2}),
       DecodeError::invalid_boolean(2)},
      // The checks of an observed Tweak expectation (index 0, tweak 0, one check).
      {"check index 4", bytes({24, 0, 0, 1, 0, 0, 1, 4}), variant_error("VerificationCheck", 3, 4)},
      {"check hive 2", bytes({24, 0, 0, 1, 0, 0, 1, 0, 2}), variant_error("RegistryHive", 1, 2)},
      {"expected registry value 4", bytes({24, 0, 0, 1, 0, 0, 1, 0, 0, t("p"), t("v"), 4}),
       variant_error("ExpectedRegistryValue", 3, 4)},
      {"present registry value 3", bytes({24, 0, 0, 1, 0, 0, 1, 0, 1, t("p"), t("v"), 0, 3}),
       variant_error("RegistryValue", 2, 3)},
      {"check start-up type 4", bytes({24, 0, 0, 1, 0, 0, 1, 1, t("s"), 4}),
       variant_error("OptimizerServiceStartupType", 3, 4)},
      {"check state tag 2", bytes({24, 0, 0, 1, 0, 0, 1, 1, t("s"), 0, 2}),
       variant_error("Option<OptimizerServiceState>", 1, 2)},
      {"check state 3", bytes({24, 0, 0, 1, 0, 0, 1, 1, t("s"), 0, 1, 3}),
       variant_error("OptimizerServiceState", 2, 3)},
      {"task check bool 2", bytes({24, 0, 0, 1, 0, 0, 1, 2, t("t"), 2}), DecodeError::invalid_boolean(2)},
      {"check hive with the marker 253", bytes({24, 0, 0, 1, 0, 0, 1, 0, 253, Bytes(8, 0)}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"verification result 2", {24, 0, 2}, variant_error(std::string(VerificationResult::kTypeName), 1, 2)},
      {"transport error 7", {24, 0, 1, 7}, variant_error("OptimizerVerificationTransportError", 6, 7)},
      {"admin result 2", {25, 0, 2}, variant_error(std::string(AdminOperationResult::kTypeName), 1, 2)},
      {"context-menu error tag 2", {26, 0, 2}, variant_error("Option<String>", 1, 2)},
      {"process filter 2", bytes({27, t("r"), 2}), variant_error("ProcessFilter", 1, 2)},
      {"recording status first option tag 2", bytes({27, t("r"), 0, 1, 2}), variant_error("Option<u64>", 1, 2)},
      {"recording status third option tag 2", bytes({27, t("r"), 0, 1, 0, 0, 0, 2}),
       variant_error("Option<u64>", 1, 2)},
      {"timestamp with the marker 254", bytes({27, t("r"), 0, 1, 0, 254}),
       DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
      {"pid with the marker 253", bytes({21, 1, t("a"), 253, le(1, 8)}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"executable path tag 2", bytes({21, 1, t("a"), 1, 0, 2}), variant_error("Option<String>", 1, 2)},
      {"process name not UTF-8", bytes({21, 1, 2, 0xC3, 0x28}), DecodeError::utf8(0)},
      {"vpn index 21", {14, 21}, variant_error("VpnResponse", 20, 21)},
      {"vpn index in the u64 form",
       {14, 253, 20, 0, 0, 0, 0, 0, 0, 0},
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"split tunnel request id tag 2", {14, 13, 2}, variant_error("Option<u64>", 1, 2)},
      {"interpolation map count of 2^60", bytes({14, 13, 0, t(""), t(""), t(""), 1, 253, le(1ull << 60, 8)}),
       DecodeError::limit_exceeded()},
      {"listen port with the marker 252",
       {14, 10, 252, 0, 0, 0, 0},
       DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32)},
      {"endpoint index 2", bytes({14, 10, 0, 1, Bytes(32, 0), Bytes(32, 0), 0, 2}), variant_error("SocketAddr", 1, 2)},
      {"IPv4 allowed network /33",
       bytes({14, 10, 0, 1, Bytes(32, 0), Bytes(32, 0), 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1, 33}),
       DecodeError::other_string("prefix length 33 exceeds the address family maximum of 32")},
      {"applied binding 2", bytes({14, 19, 0, 0, 0, 0, 0, 0, 2}), variant_error("VpnAppliedBinding", 1, 2)},
      {"manufacturer 3", {17, 3}, variant_error("Manufacturer", 2, 3)},
      {"cpu flag byte 2", {17, 0, 0, 0, 2}, DecodeError::invalid_boolean(2)},
      {"named mask with the marker 254", bytes({17, 0, 0, 1, t("All"), 254}),
       DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
      {"ping answer flag 2", bytes({29, t("x"), 2}), DecodeError::invalid_boolean(2)},
      {"system index with the marker 253", bytes({0, 253, Bytes(8, 0)}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"found registry string not UTF-8",
       bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 0, 2, t("T"), 1, 0, 1, 1, 2, 0xC3, 0x28}), DecodeError::utf8(0)},
      {"found registry value 3", bytes({24, 0, 0, 1, 2, t("T"), 1, 0, 1, 0, 2, t("T"), 1, 0, 1, 3}),
       variant_error("RegistryValue", 2, 3)},
      {"diagnostic service name not UTF-8", bytes({10, t(""), t(""), f64(0), 1, 0, 1, 1, 2, 0xC3, 0x28}),
       DecodeError::utf8(0)},
      {"text cut short", bytes({8, 5, 'a'}), DecodeError::unexpected_end(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto decoded = decode_server_message(c.wire);
    // Has to stop here on a success, because error() may be asked only of a failed result. The
    // streamed text is built only when the assertion fails, that is when decoded does hold a
    // value.
    ASSERT_FALSE(decoded.has_value()) << debug_text(*decoded);
    EXPECT_EQ(decoded.error(), c.error) << decoded.error().text();
  }
}

TEST(ServerMessageDecoding, SystemPayloadCutInsideAFloatAsksForTheMissingBytes) {
  Bytes wire = bytes({0, 0, enc(system::System{})});
  wire.resize(wire.size() - 6);  // the final count and 5 of the 8 bytes of `system_errors`
  auto decoded = decode_server_message(wire);
  ASSERT_FALSE(decoded.has_value());
  // The frame ends after 3 of the float's 8 bytes, so 5 are missing. A field added at the end of
  // System moves the cut and can change this number.
  EXPECT_EQ(decoded.error(), codec::DecodeError::unexpected_end(5));
}

// Encoding ---------------------------------------------------------------------------------------------

TEST(ServerMessageEncoding, RefusesATextThatIsNotUtf8) {
  codec::ServerEncodeBuffer buffer;
  // The name holds the same two bytes that the decoder refuses in a text.
  const ServerMessage message = server::ProcessSnapshot{{ProcessSnapshotEntry{.name = "\xC3\x28", .pid = 1}}};
  EXPECT_FALSE(encode_server_message(buffer, message).has_value());
  EXPECT_FALSE(encode_server_message_to_vec(message).has_value());
  // The size pass checks the text as well, so it gives no size for a message that the encoders
  // refuse.
  EXPECT_FALSE(server_message_size(message).has_value());
}

TEST(ServerMessageEncoding, BufferFallsBackAfterALargeMessageAndKeepsAModerateGrowth) {
  codec::ServerEncodeBuffer buffer;
  // The starting capacity is what the buffer has to return to below, and what the moderate message
  // has to exceed.
  ASSERT_EQ(buffer.capacity(), 16384u);

  // 1 is the index byte and 5 the length: 99,994 is above 65,535, so the length takes the marker
  // 252 and four bytes. Together the frame is exactly 100,000 bytes.
  const ServerMessage large = server::TaskFinished{std::string(100'000 - 1 - 5, 'x')};
  auto block = encode_server_message(buffer, large);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size(), 100'000u);
  // Storage grown for a large message is not kept, or one such message would hold its memory for
  // as long as the buffer lives.
  EXPECT_EQ(buffer.capacity(), 16384u);
  // The message leaves nothing behind in the buffer; its bytes are in the block.
  EXPECT_EQ(buffer.size(), 0u);

  // 1 index byte, 3 length bytes and 40,000 characters make 40,004 bytes, more than 16,384 and
  // less than 65,536, so this growth stays for the next message.
  const ServerMessage moderate = server::TaskFinished{std::string(40'000, 'y')};
  ASSERT_TRUE(encode_server_message(buffer, moderate).has_value());
  EXPECT_GT(buffer.capacity(), 16384u);
  EXPECT_LE(buffer.capacity(), 65536u);
}

TEST(ServerMessageEncoding, BlocksAreIndependentOfTheBuffer) {
  codec::ServerEncodeBuffer buffer;
  auto first = encode_server_message(buffer, server::RecordingDeleted{"one"});
  // Reuses the buffer while first is still held; a block that only viewed the buffer could now
  // read "two", and the check of first would fail.
  auto second = encode_server_message(buffer, server::RecordingDeleted{"two"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, bytes({18, t("one")}));
  EXPECT_EQ(*second, bytes({18, t("two")}));
}

TEST(ServerMessageDebugText, NeverShowsKeys) {
  WireGuardPeer peer;
  // The text is compared whole below, so a printed key byte would break the match.
  peer.public_key.bytes.fill(0xAB);
  // Present, so the optional key too has a value that could reach the text.
  peer.preshared_key = WireGuardKey{};
  Host host;
  host.peers.emplace(peer.public_key, peer);
  const std::string with_host = debug_text(ServerMessage{server::Vpn{VpnResponse{vpn_response::InterfaceData{host}}}});
  // The host gives just its number of peers; neither the keys nor the peer records are written.
  EXPECT_EQ(with_host, "Vpn { response: InterfaceData { host: Host { peer_count: 1 } } }");
  // A message without fields is its bare name, without braces.
  EXPECT_EQ(debug_text(ServerMessage{server::KeepAlive{}}), "KeepAlive");
  // Nested records print under their type name, the status as its lower-case text and an empty
  // optional as None.
  EXPECT_EQ(debug_text(ServerMessage{server::MaskOperationResult{{7, MaskOperationStatus::Applied, std::nullopt}}}),
            "MaskOperationResult { result: MaskOperationResult { operation_id: 7, status: applied, error: None } }");
}

}  // namespace
}  // namespace vexa::ipc
