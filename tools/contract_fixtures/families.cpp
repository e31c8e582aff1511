/*
 * Builds a fixed table of named sample families for the app contract's JSON records, plus a table
 * of enumeration names. Small builder functions return hand-picked values, often an empty or bare
 * one beside a fully filled or extreme one. registry() ties each family name to a callback that
 * turns such values into text and, for some families, a second callback that reads a value and
 * writes it again. The table is built once, on first use; families() exposes it whole and
 * find_family() searches it. Some builders pick from another's result by index, so the order of
 * returned elements matters.
 */
#include "tools/contract_fixtures/families.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/ipc/live_boost_state.h"
#include "libs/json/writer.h"
#include "src/contract/app_records.h"
#include "src/contract/auth_records.h"
#include "src/contract/core_director_records.h"
#include "src/contract/cpu_profiles.h"
#include "src/contract/cpu_topology_records.h"
#include "src/contract/live_boost_records.h"
#include "src/contract/options_record.h"
#include "src/contract/overlay_item.h"
#include "src/contract/process_records.h"
#include "src/contract/split_tunnel.h"
#include "src/contract/status_records.h"
#include "src/contract/system_record.h"
#include "src/contract/vpn_server_list.h"
#include "src/router/default_dispatcher.h"
#include "tools/contract_fixtures/sample_forms.h"

namespace vexa::tools::contract_fixtures {
namespace {

namespace c = app::contract;
// ---- account

c::State bare_state() {
  c::State s;
  s.sub = "user|42";
  // If the profile serializer ever let this field through, the literal would show up in the
  // auth_state sample text. full_state() inherits it, so both samples would reveal it.
  s.access_token = "never-written";
  s.token_generation = 1;
  return s;
}

// Starts from bare_state() and overrides it, so sub and access_token carry over while
// token_generation moves from 1 to 7. A field added to the bare form reaches the full one as well.
c::State full_state() {
  c::State s = bare_state();
  s.name = "Ada Player";
  s.email = "ada@example.invalid";
  s.picture = "https://pictures.example.invalid/ada.png";
  s.password_reset_available = true;
  s.token_generation = 7;
  s.email_verification_required = true;
  // Initialised by position: a member inserted or reordered in EmailVerificationStatus shifts
  // these values, and the neighbouring bools would still compile in the wrong places.
  s.email_verification = c::EmailVerificationStatus{
      "ada@example.invalid", false, c::EmailVerificationRequirement::VerificationRequired, true, true,
      std::nullopt,          false};
  return s;
}

std::vector<c::EmailVerificationStatus> verification_statuses() {
  std::vector<c::EmailVerificationStatus> out;
  // The form with no address and no timestamp. The Verified entry after it is the one that carries
  // both.
  out.push_back({std::nullopt, false, c::EmailVerificationRequirement::Unknown, false, false, std::nullopt, false});
  out.push_back({"ada@example.invalid", true, c::EmailVerificationRequirement::Verified, true, false,
                 "2026-12-18T09:30:00Z", true});
  // These three differ in the requirement alone, so any other difference between their texts would
  // come from how the writer treats that value.
  for (auto r : {c::EmailVerificationRequirement::Grandfathered, c::EmailVerificationRequirement::ClassificationPending,
                 c::EmailVerificationRequirement::VerificationRequired})
    out.push_back({"ada@example.invalid", false, r, true, true, std::nullopt, false});
  return out;
}

// Walks the enumerators by value instead of listing them, collecting names in numeric order. It
// relies on Verified coming first, Unknown last and no gaps between them: an enumerator placed
// after Unknown would be left out, and one before Verified would never be visited.
std::vector<std::string_view> requirement_names() {
  std::vector<std::string_view> out;
  for (auto r = c::EmailVerificationRequirement::Verified;;
       r = static_cast<c::EmailVerificationRequirement>(static_cast<int>(r) + 1)) {
    out.push_back(c::email_verification_requirement_name(r));
    // The loop header has no condition, so this is the sole exit. Testing after the push is what
    // gets Unknown's own name into the result.
    if (r == c::EmailVerificationRequirement::Unknown) return out;
  }
}

// Gives the bare enum the (writer, value) shape that written() and read_then_write() are handed
// for records, so sampling and read-back share one way of writing it.
void write_requirement(json::Writer& w, c::EmailVerificationRequirement r) {
  w.string(c::email_verification_requirement_name(r));
}

// ---- options

c::OptionsRecord every_form_options() {
  c::OptionsRecord r;
  r.windows_startup = true;
  r.language = "English";
  r.gpu_device_name = "GPU 0";
  r.tray_icon = false;
  r.selected_branch = "beta";
  // 2.5 has an exact binary form while 0.1 does not, so the pair shows how the float formatting
  // handles a value that must be rounded.
  r.capture_time = 2.5f;
  r.capture_delay = 0.1f;
  r.last_optimized = -5;
  r.applied_health_checks = {"disk", "memory"};
  // Five positional choices covering Optimized, Skip and Default. Position decides which service a
  // choice belongs to, so the sequence is part of the sample.
  r.service_state.choices = {c::OptimizationChoice::Optimized, c::OptimizationChoice::Skip,
                             c::OptimizationChoice::Default, c::OptimizationChoice::Optimized,
                             c::OptimizationChoice::Skip};
  r.overlay_items = {{-1, "FPS", c::OverlayDataSource::Fps, 0}, {2, "CPU", c::OverlayDataSource::CpuLoad, 1}};
  r.overlay_font_height = -2;
  r.selected_vpn_server = 7;
  r.favorited_vpn_servers = {"fra", "nyc"};
  r.split_tunnel_enabled = true;
  r.split_tunnel_mode = ipc::SplitTunnelMode::Include;
  r.split_tunnel_dns_mode = ipc::SplitTunnelDnsMode::FollowAppRules;
  // The first app leaves its optional members unset. The second sets three of them, including a
  // numeric 0, which must stay distinct from no value.
  r.split_tunnel_apps = {
      {"game.exe", "C:\\Games\\game.exe", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"chat.exe", "C:\\Chat\\chat.exe", false, "icon.png", std::nullopt, 0, "Chat"}};
  r.split_tunnel_routes = {{ipc::RouteType::IpAddress, "10.0.0.1", true, false},
                           {ipc::RouteType::Network, "192.168.0.0/16", false, true}};
  r.background_image_path = "C:\\Users\\me\\bg.png";
  return r;
}

// A stored float that does not read as a finite number is written null.
c::OptionsRecord non_finite_options() {
  c::OptionsRecord r;
  r.capture_time = std::numeric_limits<float>::infinity();
  r.capture_delay = std::numeric_limits<float>::quiet_NaN();
  // The field is signed while kLargestExact is used elsewhere for unsigned ones, hence the
  // explicit cast. The constant has to stay within the int64 range for the value to survive.
  r.last_optimized = static_cast<std::int64_t>(kLargestExact);
  r.overlay_items = {{2147483647, "", c::OverlayDataSource::CoreDirector, kLargestExact}};
  r.split_tunnel_apps = {{"a.exe", "C:\\a.exe", true, "a.png", "Games", kLargestExact, "A"}};
  r.split_tunnel_routes = {{ipc::RouteType::Hostname, "example.invalid", true, false}};
  r.selected_game_preset = "competitive";
  r.game_mode_game_name = "Big Game";
  r.storage_device_name = "Disk 0";
  r.network_device_name = "Ethernet";
  r.automatic_selected_vpn_server = 4294967295U;
  // The smallest 32-bit int. Written as -2147483648 it would be a minus applied to 2147483648,
  // which does not fit a 32-bit int; the subtraction stays within int throughout.
  r.overlay_font_height = -2147483647 - 1;
  return r;
}

// ---- system inventory

// One of each list: a core with two threads, a GPU, a disk, an adapter, a driver, one event of each
// kind; NaN and infinity where sensors failed, every optional present somewhere.
system::System one_of_each_machine() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  system::System s;
  s.motherboard.name = "X670E";
  s.motherboard.short_name = "X670E";
  s.motherboard.slots = {"PCIEX16_1"};
  s.motherboard.bios_manufacturer = "Board Maker";
  s.motherboard.pcie_version = 5.0f;
  s.cpu.name = "Sixteen Core";
  // Both resizes must come before the indexed writes below, since operator[] does not grow a
  // vector. One core with two threads is just enough for threads[0] and threads[1].
  s.cpu.cores.resize(1);
  s.cpu.cores[0].threads.resize(2);
  s.cpu.cores[0].threads[0].frequency = 5100.5;
  s.cpu.cores[0].threads[1].load = std::numeric_limits<double>::infinity();
  s.cpu.cores[0].c_state_residency[0] = 0.25;
  s.cpu.current_load = kNaN;
  s.cpu.logical_processor_count = 32;
  // A history can hold gaps: the second sample has no value, which is a different case from the
  // NaN put in current_load.
  s.cpu.load_history = {12.5, std::nullopt};
  s.cpu.package_power_tracking = {142.0f, 200.0f};
  // Naming the vector type yields a list with no entries. On an optional member a bare {} would
  // mean no value at all, which is another form.
  s.cpu.core_performance_order = std::vector<std::uint32_t>{};
  system::Gpu gpu;
  gpu.name = "Graphics";
  gpu.true_name = "Graphics 9000";
  gpu.fan_speeds = {kNaN};
  gpu.extra_temperatures = {{"memory", 70.5}};
  gpu.pcie_errors = {{"correctable", kNaN}};
  // push_back copies the GPU, so its fields have to be filled in before this point; later changes
  // to the local would not reach the machine. The disk and the adapter follow the same order.
  s.gpus.push_back(gpu);
  s.ram.type = "DDR5";
  s.ram.temperatures = {40.0};
  system::Storage disk;
  disk.name = "Disk 0";
  disk.capacity = kLargestExact;
  // A good reading beside a failed one in the same list, so the failed entry has to keep its place
  // for the positions to stay meaningful.
  disk.temperatures = {35.0, kNaN};
  disk.activity_history = {std::nullopt, 1.0};
  s.disks.push_back(disk);
  system::NetworkAdapter adapter;
  adapter.name = "Ethernet";
  adapter.link_speed = std::pair<std::uint64_t, std::uint64_t>{2500, 2500};
  adapter.maximum_link_speed = 2500.0f;
  s.network_adapters.push_back(adapter);
  s.details.operating_system = "Windows 11 Pro";
  s.details.drivers = {{"Graphics", {"32.0.1", "2026-11-01"}}};
  s.details.crash_events = {{65535, "bugcheck", "20261201120000.000000+060"}};
  s.details.reliability_events = {{"App", {{1000, "stopped", "Application Error", std::nullopt, "20261202"}}}};
  s.details.system_up_time = "3 days";
  s.system_errors = kNaN;
  s.history_timestamps_ms = {kLargestExact};
  return s;
}

// ---- split tunnel

std::vector<c::SplitTunnelApp> split_tunnel_apps() {
  // Between them the three apps show the optional members unset, all set, and mixed. The last has
  // a group and the number 0 but neither icon nor display name, so a reader that takes 0 for
  // absent would change it on the way back.
  return {
      {"game.exe", "C:\\Games\\game.exe", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"chat.exe", "C:\\Chat\\chat.exe", false, "data:image/png;base64,AAAA", "Communication", kLargestExact, "Chat"},
      {"tool.exe", "C:\\Tools\\tool.exe", true, std::nullopt, "Tools", 0, std::nullopt}};
}

std::vector<c::SplitTunnelNetworkRoute> split_tunnel_routes() {
  // One route of each kind used here, with the two trailing flags as true/false, false/false and
  // true/true.
  return {{ipc::RouteType::IpAddress, "10.0.0.1", true, false},
          {ipc::RouteType::Hostname, "updates.example.invalid", false, false},
          {ipc::RouteType::Network, "192.168.0.0/16", true, true}};
}

// ---- live boost

std::vector<ipc::ServiceControlUpdatePayload> service_control_updates() {
  // The leading {} is a default-constructed update, the form in which nothing has been reported.
  // The second fills its members by position.
  return {{}, {true, {"SysMain"}, true, kLargestExact}};
}

// Returns ten updates: one default, one with many members set, three that vary the preset and five
// that vary the constraint reason. The loops cover the presets and reasons that the filled update
// does not use, so a new enumerator has to be added to them by hand.
std::vector<ipc::BackgroundIsolationUpdatePayload> background_isolation_updates() {
  using Reason = ipc::BackgroundIsolationLayoutConstraintReason;
  // Size 1, not an empty vector: this creates the default update that becomes the first sample.
  std::vector<ipc::BackgroundIsolationUpdatePayload> out(1);
  ipc::BackgroundIsolationUpdatePayload one;
  one.active = true;
  one.isolated = {"chat.exe"};
  one.cpu_set_masks = {"ff00"};
  one.service_cpu_set_masks = {"f000"};
  one.cleared = true;
  one.cleared_failed = 1;
  one.unresolved_count = kLargestExact;
  one.preset = ipc::BackgroundIsolationPreset::Extreme;
  one.layout_constraint = ipc::BackgroundIsolationLayoutConstraint{Reason::SelectedCoresUnavailable, 8, 6};
  out.push_back(one);
  for (auto preset : {ipc::BackgroundIsolationPreset::Standard, ipc::BackgroundIsolationPreset::Creator,
                      ipc::BackgroundIsolationPreset::Custom}) {
    ipc::BackgroundIsolationUpdatePayload p;
    p.preset = preset;
    out.push_back(p);
  }
  // The preset and the numbers 6 and 4 stay fixed, leaving the reason as the one thing that
  // changes between these five.
  for (auto reason : {Reason::UnverifiedSeparation, Reason::SharingSmt, Reason::ReducedCapacity, Reason::NoCapacity,
                      Reason::SelectedCoresReduced}) {
    ipc::BackgroundIsolationUpdatePayload p;
    p.preset = ipc::BackgroundIsolationPreset::Standard;
    p.layout_constraint = ipc::BackgroundIsolationLayoutConstraint{reason, 6, 4};
    out.push_back(p);
  }
  return out;
}

// ---- core director and the profile catalogue

c::MatchConditions every_condition() {
  // Filled by position, with two 8s side by side, so swapping those two members in MatchConditions
  // would go unnoticed in this sample.
  return {std::vector<std::string>{"ryzen 7", "ryzen 9"}, "amd", 8, 8, 16, kLargestExact};
}

// Callers rely on this order: mask_rules() takes element 1, the option with a label, a description
// and both strategy kinds. Element 0 is the default option, and element 2 has one topology
// strategy whose name list is empty.
std::vector<c::MaskOption> mask_options() {
  return {{},
          {"Default — 6 physical cores",
           "One logical processor on six physical cores.",
           {c::HexStrategy{"5550"}, c::TopologiesStrategy{{"All no SMT", "All"}}}},
          {std::nullopt, std::nullopt, {c::TopologiesStrategy{{}}}}};
}

std::vector<c::MaskRule> mask_rules() {
  auto options = mask_options();
  return {{c::MaskKind::CpuSet, {}, {}},
          {c::MaskKind::Affinity, every_condition(), {options[1]}},
          {c::MaskKind::CpuSet,
           {std::vector<std::string>{}, std::nullopt, std::nullopt, std::nullopt, 12, std::nullopt},
           options}};
}

// catalogues() takes element 1, so the profile with rules must stay second. The first has an empty
// rule list.
std::vector<c::GameProfile> game_profiles() {
  return {{"empty", "No rules", {}}, {"vexa-recommended", "VEXA Recommended", mask_rules()}};
}

std::vector<c::RecommendedProfileCatalog> catalogues() {
  c::RecommendedProfileCatalog one{1, {}};
  // The key is a game name and the value a copy of the profile with rules. The catalogue returned
  // ahead of this one has the same leading 1 and an empty map.
  one.profiles.emplace("blackdesert64", game_profiles()[1]);
  return {{1, {}}, one};
}

std::vector<std::vector<c::RecommendedMask>> recommended_masks() {
  // Complementing a wide zero sets every bit of the type. ~0 on a plain int gets there only
  // through sign extension, so the operand is made wide first.
  const codec::u128 all_ones = ~codec::u128{0};
  return {{},
          {{c::MaskKind::CpuSet, 0x5550, "Default — 6 physical cores", "Pin the game.", true}},
          {{c::MaskKind::CpuSet, 0xAAA0, std::nullopt, std::nullopt, false},
           {c::MaskKind::Affinity, all_ones, "All", std::nullopt, false}}};
}

std::vector<c::CpuTopologies> cpu_topologies() {
  return {{},
          {{{"All", 0xFFFF}, {"All no SMT", 0x5555}, {"CCD 1", 0xFF00}, {"Empty", 0}}, 16},
          {{{"All", (codec::u128{1} << 100) | 1}}, 101}};
}

std::vector<std::vector<c::CpuThreadStatus>> cpu_thread_statuses() {
  // Each outer element is one whole list for the writer: first an empty list, then one of three
  // threads.
  return {{}, {{0, 0, 0, 1, false}, {1, 0, 0, 1, true}, {64, 32, 1, 0, false}}};
}

std::vector<c::GameBoostStatus> boost_statuses() {
  // Only the identity is set, so this shows what a status looks like with everything else at its
  // defaults. It must stay first, as core_director_update uses element 0 for its single-game
  // sample.
  c::GameBoostStatus idle;
  idle.game_id = "game.exe";
  idle.game_name = "Game";
  c::GameBoostStatus boosted;
  boosted.game_id = "bigger.exe";
  boosted.game_name = "Bigger Game";
  boosted.is_boosted = true;
  boosted.applied_profile_id = "vexa-recommended";
  boosted.profile_source = c::BoostProfileSource::VexaRecommended;
  boosted.mask_kind = c::MaskKind::CpuSet;
  // Bit 100 plus the six bits of 0x5550. The high bit would be lost if the mask were narrowed to
  // 64 bits anywhere on its way to text.
  boosted.mask = (codec::u128{1} << 100) | 0x5550;
  boosted.warning = "process id 4321 now belongs to other.exe";
  boosted.warning_message_id = "LIVE_BOOST_PID_RECYCLED";
  boosted.warning_interpolation_values = std::vector<std::pair<std::string, std::string>>{
      {"expectedProcess", "bigger.exe"}, {"currentProcess", "other.exe"}};
  boosted.warning_severity = c::BoostWarningSeverity::Warning;
  boosted.warning_kind = c::BoostWarningKind::PartialFailure;
  boosted.child_processes = {{"helper.exe", 4294967295U}};
  c::GameBoostStatus other;
  other.game_id = "third.exe";
  other.game_name = "Third";
  other.is_boosted = true;
  other.applied_profile_id = "mine";
  other.profile_source = c::BoostProfileSource::UserOverride;
  other.mask_kind = c::MaskKind::Affinity;
  other.mask = 0xF;
  // An empty list of values rather than none, and a severity and kind without any warning text, so
  // the writer meets these members independently of each other.
  other.warning_interpolation_values = std::vector<std::pair<std::string, std::string>>{};
  other.warning_severity = c::BoostWarningSeverity::Info;
  other.warning_kind = c::BoostWarningKind::ConflictResolved;
  return {idle, boosted, other};
}

// ---- VPN server list

std::vector<c::ServerGroup> server_groups() {
  // The fifth member takes its three forms in turn: no value, an empty node list and a list with
  // one node. The last member does likewise with no value, 0 and kLargestExact. server_entries()
  // takes element 2, so the group with a node must stay third.
  return {{0, "Frankfurt", "fra", "192.0.2.1", std::nullopt, "AAAA", std::nullopt},
          {4294967295U, "New York", "nyc", "192.0.2.2", std::vector<c::ServerNode>{}, "BBBB", 0},
          {7, "Paris", "par", "192.0.2.3", std::vector<c::ServerNode>{{"par-1.example.invalid", "198.51.100.7"}},
           "CCCC", kLargestExact}};
}

std::vector<c::ServerEntry> server_entries() {
  auto groups = server_groups();
  // The first entry has no groups and the smallest numbers. The second pairs the largest 32-bit
  // unsigned value and 255 with the Paris group, so a nested node is covered too.
  return {{0, "Germany", "DE", 0, {}}, {4294967295U, "France", "FR", 255, {groups[2]}}};
}

const std::vector<Family>& registry() {
  // Filled by a lambda that runs once, when the function is first called; the language makes that
  // initialisation thread-safe. As the vector is const afterwards, pointers and spans into it are
  // not invalidated by growth.
  static const std::vector<Family> kFamilies = [] {
    std::vector<Family> f;
    // Account.
    f.push_back({"auth_state",
                 [] {
                   // Texts is used where the serializer already returns text. Other families go
                   // through written(), given values and a writer, or rendered(), given
                   // json::Value records. The empty third member leaves this family without a
                   // read-back callback.
                   return Texts{c::serialize_auth_profile(bare_state()), c::serialize_auth_profile(full_state())};
                 },
                 {}});
    f.push_back({"email_verification_status",
                 [] { return written(verification_statuses(), c::write_email_verification_status); },
                 read_then_write<c::EmailVerificationStatus>(c::read_email_verification_status,
                                                             c::write_email_verification_status)});
    f.push_back(
        {"email_verification_requirement",
         [] {
           std::vector<c::EmailVerificationRequirement> all;
           // Casts each index back to an enumerator, which works while Verified is 0 and the
           // values are contiguous. With five names, for example, i runs from 0 to 4.
           for (std::size_t i = 0; i < requirement_names().size(); ++i)
             all.push_back(static_cast<c::EmailVerificationRequirement>(i));
           return written(all, write_requirement);
         },
         read_then_write<c::EmailVerificationRequirement>(c::read_email_verification_requirement, write_requirement)});
    // Desktop program.
    f.push_back({"capabilities",
                 [] {
                   // The first record is whatever app::capabilities() reports, while the other two
                   // depend on fixed arguments alone.
                   return rendered({app::capabilities(), c::capabilities_record("linux", false),
                                    c::capabilities_record("unsupported", false)});
                 },
                 {}});
    f.push_back({"build_info",
                 [] {
                   return rendered({c::build_info_record({"1.4.0", "2026-12-18 06:00:00 UTC", "release", "stable"}),
                                    c::build_info_record({"1.4.1", "2026-12-18 07:00:00 UTC", "debug", "beta"})});
                 },
                 {}});
    f.push_back({"option_changed",
                 [] {
                   // Covers a string, a null and an empty array as the new value, since an
                   // option's value can differ in JSON type.
                   return rendered({c::option_changed_record("language", json::Value("English")),
                                    c::option_changed_record("backgroundImagePath", json::Value(nullptr)),
                                    c::option_changed_record("overlayItems", json::Value::array())});
                 },
                 {}});
    f.push_back(
        {"service_connection_changed",
         [] {
           return rendered({c::service_connection_changed_record(true), c::service_connection_changed_record(false)});
         },
         {}});
    f.push_back({"background_control_preset_definitions",
                 [] { return rendered({app::background_control_preset_definitions()}); },
                 {}});
    f.push_back({"system", [] { return Texts{c::system_json({}), c::system_json(one_of_each_machine())}; }, {}});
    f.push_back({"options",
                 [] {
                   return Texts{c::render_options_record({}), c::render_options_record(every_form_options()),
                                c::render_options_record(non_finite_options())};
                 },
                 {}});
    f.push_back({"service_state",
                 [] {
                   c::ServiceState mixed;
                   // Not the sequence used in every_form_options(), so the two samples differ in
                   // their third and fourth choices.
                   mixed.choices = {c::OptimizationChoice::Optimized, c::OptimizationChoice::Default,
                                    c::OptimizationChoice::Skip, c::OptimizationChoice::Skip,
                                    c::OptimizationChoice::Optimized};
                   return written(std::vector<c::ServiceState>{{}, mixed}, c::write_service_state);
                 },
                 read_then_write<c::ServiceState>(c::read_service_state, c::write_service_state)});
    f.push_back({"action_runs_snapshot",
                 [] {
                   return Texts{c::serialize_action_runs_snapshot({}),
                                c::serialize_action_runs_snapshot({kLargestExact, std::nullopt, std::nullopt})};
                 },
                 {}});
    f.push_back({"click_through_status",
                 [] {
                   return Texts{c::serialize_click_through_status({false, std::nullopt}),
                                c::serialize_click_through_status({true, "Ctrl+Shift+F8"})};
                 },
                 {}});
    // Live boost.
    f.push_back({"service_control_update",
                 [] {
                   std::vector<json::Value> v;
                   for (const auto& p : service_control_updates()) v.push_back(c::service_control_record(p));
                   return rendered(v);
                 },
                 {}});
    f.push_back({"background_isolation_update",
                 [] {
                   std::vector<json::Value> v;
                   for (const auto& p : background_isolation_updates()) v.push_back(c::background_isolation_record(p));
                   return rendered(v);
                 },
                 {}});
    // Split tunnel.
    f.push_back({"split_tunnel_app", [] { return written(split_tunnel_apps(), c::write_split_tunnel_app); },
                 read_then_write<c::SplitTunnelApp>([](const json::Value& v) { return c::read_split_tunnel_app(v); },
                                                    c::write_split_tunnel_app)});
    f.push_back({"split_tunnel_network_route",
                 [] { return written(split_tunnel_routes(), c::write_split_tunnel_route); },
                 read_then_write<c::SplitTunnelNetworkRoute>(c::read_split_tunnel_route, c::write_split_tunnel_route)});
    // Overlay.
    f.push_back({"overlay_item",
                 [] {
                   std::vector<c::OverlayItem> items;
                   // Makes one item per data source name, using the index as the enumerator, so
                   // the name array must follow the enum's order. For i = 2 the item is 1, "item
                   // 2", source 2, 2. Subtracting 1 after the signed cast makes the first number
                   // -1 instead of wrapping.
                   for (std::size_t i = 0; i < c::kOverlayDataSourceNames.size(); ++i)
                     items.push_back({static_cast<std::int32_t>(i) - 1, "item " + std::to_string(i),
                                      static_cast<c::OverlayDataSource>(i), i});
                   items.push_back({-2147483647 - 1, "", c::OverlayDataSource::Fps, kLargestExact});
                   return written(items, c::write_overlay_item);
                 },
                 read_then_write<c::OverlayItem>(c::read_overlay_item, c::write_overlay_item)});
    f.push_back({"overlay_target",
                 [] {
                   return written(
                       std::vector<c::OverlayTarget>{c::OverlayTarget::statistics(), c::OverlayTarget::external(0),
                                                     c::OverlayTarget::external(kLargestExact)},
                       c::write_overlay_target);
                 },
                 read_then_write<c::OverlayTarget>(c::read_overlay_target, c::write_overlay_target)});
    // Processes and games.
    f.push_back({"process_filter",
                 [] {
                   // Both alternatives at their edges: process id 0 and the largest 32-bit id, an
                   // ordinary name and an empty one. An empty name is still a Name filter and must
                   // not turn into something else on read-back.
                   return written(std::vector<ipc::ProcessFilter>{ipc::filter::Pid{0}, ipc::filter::Pid{4294967295U},
                                                                  ipc::filter::Name{"game.exe"}, ipc::filter::Name{""}},
                                  c::write_process_filter);
                 },
                 read_then_write<ipc::ProcessFilter>(c::read_process_filter, c::write_process_filter)});
    f.push_back({"game_details",
                 [] {
                   return written(
                       std::vector<ipc::GameEntry>{{"Big Game", std::nullopt}, {"Bigger Game", "2026-12-18 07:00:00"}},
                       c::write_game_details);
                 },
                 read_then_write<ipc::GameEntry>(c::read_game_details, c::write_game_details)});
    f.push_back({"games_map",
                 [] {
                   ipc::GamesMap one;
                   one.emplace("c:\\games\\big game.exe", ipc::GameEntry{"Big Game", "2026-12-18 07:00:00"});
                   return written(std::vector<ipc::GamesMap>{{}, one}, c::write_games_map);
                 },
                 {}});
    // Core director and the recommended-profile catalogue.
    f.push_back({"mask_kind",
                 [] {
                   // The same lambda is repeated for the read-back below. Change both together, or
                   // the sample text and the rewritten text will differ for the same value.
                   return written(std::vector<c::MaskKind>{c::MaskKind::CpuSet, c::MaskKind::Affinity},
                                  [](json::Writer& w, c::MaskKind k) { w.string(c::mask_kind_name(k)); });
                 },
                 read_then_write<c::MaskKind>(c::read_mask_kind,
                                              [](json::Writer& w, c::MaskKind k) { w.string(c::mask_kind_name(k)); })});
    f.push_back({"match_conditions",
                 [] {
                   return written(std::vector<c::MatchConditions>{{}, every_condition()}, c::write_match_conditions);
                 },
                 read_then_write<c::MatchConditions>(c::read_match_conditions, c::write_match_conditions)});
    f.push_back({"strategy",
                 [] {
                   // Three shapes: a topology strategy with no names, one with a single name, and
                   // a hexadecimal mask.
                   return written(std::vector<c::Strategy>{c::TopologiesStrategy{{}}, c::TopologiesStrategy{{"All"}},
                                                           c::HexStrategy{"5550"}},
                                  c::write_strategy);
                 },
                 read_then_write<c::Strategy>(c::read_strategy, c::write_strategy)});
    f.push_back({"mask_option", [] { return written(mask_options(), c::write_mask_option); },
                 read_then_write<c::MaskOption>(c::read_mask_option, c::write_mask_option)});
    f.push_back({"mask_rule", [] { return written(mask_rules(), c::write_mask_rule); },
                 read_then_write<c::MaskRule>(c::read_mask_rule, c::write_mask_rule)});
    f.push_back({"game_profile", [] { return written(game_profiles(), c::write_game_profile); },
                 read_then_write<c::GameProfile>(c::read_game_profile, c::write_game_profile)});
    f.push_back({"recommended_profile_catalog",
                 [] { return written(catalogues(), c::write_recommended_profile_catalog); },
                 read_then_write<c::RecommendedProfileCatalog>(c::read_recommended_profile_catalog,
                                                               c::write_recommended_profile_catalog)});
    f.push_back({"recommended_masks", [] { return written(recommended_masks(), c::write_recommended_masks); }, {}});
    f.push_back({"recommended_profiles_batch",
                 [] {
                   using Batch = std::vector<std::pair<std::string, std::vector<c::RecommendedMask>>>;
                   // An empty batch, then one game paired with the single-mask list at index 1 of
                   // recommended_masks().
                   return written(std::vector<Batch>{{}, {{"blackdesert64", recommended_masks()[1]}}},
                                  c::write_recommended_profiles_batch);
                 },
                 {}});
    f.push_back({"cpu_topologies", [] { return written(cpu_topologies(), c::write_cpu_topologies); }, {}});
    f.push_back({"cpu_thread_status", [] { return written(cpu_thread_statuses(), c::write_cpu_thread_statuses); }, {}});
    f.push_back({"game_boost_status", [] { return written(boost_statuses(), c::write_game_boost_status); }, {}});
    f.push_back({"core_director_update",
                 [] {
                   auto games = boost_statuses();
                   // Three updates: no games, the idle game alone, and all three statuses together
                   // in their original order.
                   return written(std::vector<std::vector<c::GameBoostStatus>>{{}, {games[0]}, games},
                                  c::write_core_director_update);
                 },
                 {}});
    // VPN server list.
    f.push_back({"server_node",
                 [] {
                   return written(std::vector<c::ServerNode>{{"fra-1.example.invalid", "198.51.100.1"}, {"", ""}},
                                  c::write_server_node);
                 },
                 read_then_write<c::ServerNode>(c::read_server_node, c::write_server_node)});
    f.push_back({"server_group", [] { return written(server_groups(), c::write_server_group); },
                 read_then_write<c::ServerGroup>(c::read_server_group, c::write_server_group)});
    f.push_back({"server_entry", [] { return written(server_entries(), c::write_server_entry); },
                 read_then_write<c::ServerEntry>(c::read_server_entry, c::write_server_entry)});
    // The samples are built from the writer for a single entry, whereas the read-back takes the
    // whole vector through the list reader and writer. Both routes have to agree on the form of an
    // entry.
    f.push_back({"server_list", [] { return list_samples(server_entries(), c::write_server_entry); },
                 read_then_write<std::vector<c::ServerEntry>>(c::read_server_entries, c::write_server_entries)});
    // Appends to the same vector, so these must run before it is returned and becomes const.
    add_optimizer_families(f);
    add_page_families(f);
    return f;
  }();
  return kFamilies;
}

// The argument serves to select the codec_enum overload; callers pass a value-initialised enum.
// The type name comes from the description too, so these rows carry no literal label of their own.
template <class E>
std::pair<std::string_view, std::vector<std::string_view>> codec_names(E value) {
  const auto description = codec_enum(value);
  // Copies the string_views, not the characters. The description is a local, so the text its views
  // refer to must outlive this call.
  return {description.type_name, {description.names.begin(), description.names.end()}};
}

// N is deduced, so name arrays of different lengths all become the one vector type the enumeration
// table needs. The result still refers to the characters behind the array.
template <std::size_t N>
std::vector<std::string_view> names_of(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

}  // namespace

// The span refers to the static table, so callers may keep it without owning anything.
std::span<const Family> families() { return registry(); }

// Linear search for an exact, case-sensitive match. The first hit wins, so a second family with
// the same name could not be reached this way. An unknown name gives nullptr, which callers must
// check for.
const Family* find_family(std::string_view name) {
  for (const auto& family : registry())
    if (family.name == name) return &family;
  return nullptr;
}

// Returns a fresh table on each call, unlike the family registry. Rows keep the order written
// here, followed by the optimizer rows and then the page rows.
std::vector<std::pair<std::string_view, std::vector<std::string_view>>> enumerations() {
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> out = {
      {"EmailVerificationRequirement", requirement_names()},
      {"Platform", names_of(c::kPlatformNames)},
      {"CapabilityName", names_of(c::kCapabilityNames)},
      {"OptimizationChoice", names_of(c::kOptimizationChoiceNames)},
      {"ServiceStateKey", names_of(c::kServiceStateKeys)},
      codec_names(ipc::SplitTunnelMode{}),
      codec_names(ipc::SplitTunnelDnsMode{}),
      codec_names(ipc::RouteType{}),
      codec_names(ipc::BackgroundIsolationPreset{}),
      codec_names(ipc::BackgroundIsolationLayoutConstraintReason{}),
      {"OverlayDataSource", names_of(c::kOverlayDataSourceNames)},
      {"OverlayTarget", names_of(c::kOverlayTargetNames)},
      {"ProcessFilter", names_of(c::kProcessFilterNames)},
      {"MaskKind", names_of(c::kMaskKindNames)},
      {"BoostProfileSource", names_of(c::kBoostProfileSourceNames)},
      {"BoostWarningSeverity", names_of(c::kBoostWarningSeverityNames)},
      {"BoostWarningKind", names_of(c::kBoostWarningKindNames)},
  };
  // Moving hands over each row's vector of names instead of copying it. The source rows are not
  // used again here.
  for (auto& e : optimizer_enumerations()) out.push_back(std::move(e));
  for (auto& e : page_enumerations()) out.push_back(std::move(e));
  return out;
}

}  // namespace vexa::tools::contract_fixtures
