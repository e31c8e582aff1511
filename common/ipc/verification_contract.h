/*
 * Describes the expected state of a machine as a tree of plain records that the codec can write,
 * read and print. Each struct has a static `fields` that hands its members to a visitor in wire
 * order, and each enum has a `codec_enum` that gives its names in index order. A contract holds
 * expectations, a tweak expectation holds checks, and a registry check pairs a location with the
 * value expected there. The choices between kinds are structs derived from `std::variant`, where
 * the position of an alternative is its index. Nothing here queries the machine; the code only
 * carries and compares data.
 */
#pragma once
// The verification contract: what a finished optimizer run should have left on the machine, per
// tweak, service and scheduled task. The desktop keeps it with each optimizer report and sends it
// in `OptimizerRequest::ContractVerification`; the service's observations repeat its expectations.
// Wire order of every record and every enum index is fixed (append only).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::ipc {

enum class RegistryHive : std::uint8_t { LocalMachine, Users };
// The parameter serves only to select the overload by type. The name at position n belongs to the
// enumerator with value n, so the count, the names and the enumerators have to change together.
constexpr auto codec_enum(RegistryHive) { return codec::EnumDescription<2>{"RegistryHive", {"LocalMachine", "Users"}}; }

// These values are not the start type numbers of the Windows service API, where automatic is 2,
// manual 3 and disabled 4. Here 2 means `AutoDelayed`, so convert by name and never by cast.
enum class OptimizerServiceStartupType : std::uint8_t { Auto, Manual, AutoDelayed, Disabled };
constexpr auto codec_enum(OptimizerServiceStartupType) {
  return codec::EnumDescription<4>{"OptimizerServiceStartupType", {"Auto", "Manual", "AutoDelayed", "Disabled"}};
}

// Windows also has paused and pending states; they have no enumerator of their own here.
enum class OptimizerServiceState : std::uint8_t { Running, Stopped, Other };
constexpr auto codec_enum(OptimizerServiceState) {
  return codec::EnumDescription<3>{"OptimizerServiceState", {"Running", "Stopped", "Other"}};
}

// The tweaks of an optimizer run; also the names the front-end and stored reports use.
enum class OptimizerTweak : std::uint8_t {
  // Values count up from 0 without gaps, so `Copilot` is 8 and `CustomPowerPlan` is 22. A new
  // entry in the middle would shift those after it and change the meaning of stored reports.
  PrioritySeparation,
  Homegroup,
  ClipboardHistory,
  Hibernation,
  LocationTracking,
  Telemetry,
  StorageSense,
  WifiSense,
  Copilot,
  ClassicRightClick,
  EndTaskWithRightClick,
  FolderTypeDiscovery,
  NewsAndInterests,
  Widgets,
  FullscreenOptimizations,
  ConsumerExperiences,
  MemoryIntegrity,
  GameModeDvr,
  Hags,
  Vrr,
  WindowedOptimizations,
  InputLagOptimizations,
  CustomPowerPlan,
};
// Must keep the order of the enumerators: position 8 is "Copilot" because its value is 8. A new
// tweak needs its name at the end and the count raised from 23.
constexpr auto codec_enum(OptimizerTweak) {
  return codec::EnumDescription<23>{"OptimizerTweak",
                                    {"PrioritySeparation",
                                     "Homegroup",
                                     "ClipboardHistory",
                                     "Hibernation",
                                     "LocationTracking",
                                     "Telemetry",
                                     "StorageSense",
                                     "WifiSense",
                                     "Copilot",
                                     "ClassicRightClick",
                                     "EndTaskWithRightClick",
                                     "FolderTypeDiscovery",
                                     "NewsAndInterests",
                                     "Widgets",
                                     "FullscreenOptimizations",
                                     "ConsumerExperiences",
                                     "MemoryIntegrity",
                                     "GameModeDvr",
                                     "Hags",
                                     "Vrr",
                                     "WindowedOptimizations",
                                     "InputLagOptimizations",
                                     "CustomPowerPlan"}};
}

struct RegistryLocation {
  static constexpr std::string_view kTypeName = "RegistryLocation";
  RegistryHive hive = RegistryHive::LocalMachine;
  std::string path;  // key path below the hive
  std::string value_name;

  // `Self` is deduced, so one body serves a const record when it is written and a mutable one when
  // it is read. The order of the calls is the order on the wire, whatever the order of the
  // members.
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("hive", r.hive);
    v("path", r.path);
    v("value_name", r.value_name);
  }
  friend bool operator==(const RegistryLocation&, const RegistryLocation&) = default;
};

namespace registry_value {
// The alternatives are wrapped in structs so that each has its own type name and field list, which
// a bare integer or string could not carry.
struct Dword {
  static constexpr std::string_view kTypeName = "Dword";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::uint32_t value = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("value", r.value);
  }
  friend bool operator==(const Dword&, const Dword&) = default;
};
// Holds the text alone; whether the registry stores it as a plain or an expandable string is not
// recorded.
struct String {
  static constexpr std::string_view kTypeName = "String";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::string value;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("value", r.value);
  }
  friend bool operator==(const String&, const String&) = default;
};
struct Binary {
  static constexpr std::string_view kTypeName = "Binary";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::vector<std::uint8_t> value;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("value", r.value);
  }
  friend bool operator==(const Binary&, const Binary&) = default;
};
}  // namespace registry_value

// A struct of its own rather than an alias, so it can carry a type name. The inherited
// constructors let it be built straight from an alternative, and equality comes from
// `std::variant`: kind first, then content, so Dword 1 and String "1" differ. A default one holds
// Dword 0.
struct RegistryValue : std::variant<registry_value::Dword, registry_value::String, registry_value::Binary> {
  static constexpr std::string_view kTypeName = "RegistryValue";
  using variant::variant;
};

namespace expected_value {
struct Present {
  static constexpr std::string_view kTypeName = "Present";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  RegistryValue value;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("value", r.value);
  }
  friend bool operator==(const Present&, const Present&) = default;
};
// Has no fields, so its variant index alone carries the meaning, and two of them are always equal.
struct Absent {
  static constexpr std::string_view kTypeName = "Absent";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Absent&, const Absent&) = default;
};
struct StringContains {
  static constexpr std::string_view kTypeName = "StringContains";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::string text;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("text", r.text);
  }
  friend bool operator==(const StringContains&, const StringContains&) = default;
};
// Has the same shape as `StringContains`, so on the wire only the index tells them apart, 2
// against 3. Swapping the alternatives would still decode, with the meaning reversed.
struct StringDoesNotContain {
  static constexpr std::string_view kTypeName = "StringDoesNotContain";
  static constexpr bool kDebugTuple = true;  // diagnostic form Name(value)
  std::string text;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("text", r.text);
  }
  friend bool operator==(const StringDoesNotContain&, const StringDoesNotContain&) = default;
};
}  // namespace expected_value

// A default value is `Present` with Dword 0, not `Absent`, so the expectation has to be set
// explicitly.
struct ExpectedRegistryValue : std::variant<expected_value::Present, expected_value::Absent,
                                            expected_value::StringContains, expected_value::StringDoesNotContain> {
  static constexpr std::string_view kTypeName = "ExpectedRegistryValue";
  using variant::variant;
};

namespace check {
struct Registry {
  static constexpr std::string_view kTypeName = "Registry";
  RegistryLocation location;
  ExpectedRegistryValue expected;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("location", r.location);
    v("expected", r.expected);
  }
  friend bool operator==(const Registry&, const Registry&) = default;
};
struct Service {
  static constexpr std::string_view kTypeName = "Service";
  std::string name;
  OptimizerServiceStartupType startup_type = OptimizerServiceStartupType::Auto;
  // Empty means that the check names no state, which is different from `Other`.
  std::optional<OptimizerServiceState> state;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("startup_type", r.startup_type);
    v("state", r.state);
  }
  friend bool operator==(const Service&, const Service&) = default;
};
struct Task {
  static constexpr std::string_view kTypeName = "Task";
  std::string name;  // the task path
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("enabled", r.enabled);
  }
  friend bool operator==(const Task&, const Task&) = default;
};
struct PowerPlan {
  static constexpr std::string_view kTypeName = "PowerPlan";
  // Kept as text, so equality is by character: the same GUID in another letter case or with braces
  // compares unequal.
  std::string scheme_guid;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("scheme_guid", r.scheme_guid);
  }
  friend bool operator==(const PowerPlan&, const PowerPlan&) = default;
};
}  // namespace check

// Indices run from `Registry` 0 to `PowerPlan` 3; a new kind of check goes after `PowerPlan`.
struct VerificationCheck : std::variant<check::Registry, check::Service, check::Task, check::PowerPlan> {
  static constexpr std::string_view kTypeName = "VerificationCheck";
  using variant::variant;
};

namespace expectation {
struct Tweak {
  static constexpr std::string_view kTypeName = "Tweak";
  OptimizerTweak tweak = OptimizerTweak::PrioritySeparation;
  std::vector<VerificationCheck> checks;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("tweak", r.tweak);
    v("checks", r.checks);
  }
  friend bool operator==(const Tweak&, const Tweak&) = default;
};
// Not interchangeable with `check::Service`, although both report the type name "Service": this
// one has no state, so its wire form lacks the trailing optional.
struct Service {
  static constexpr std::string_view kTypeName = "Service";
  std::string name;
  OptimizerServiceStartupType startup_type = OptimizerServiceStartupType::Auto;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("startup_type", r.startup_type);
  }
  friend bool operator==(const Service&, const Service&) = default;
};
// Matches `check::Task` field for field today but is a separate type, so a change to one does not
// reach the other.
struct Task {
  static constexpr std::string_view kTypeName = "Task";
  std::string name;  // the task path
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("enabled", r.enabled);
  }
  friend bool operator==(const Task&, const Task&) = default;
};
}  // namespace expectation

// Index 0 is a tweak here but a registry check in `VerificationCheck`, so an index means nothing
// without its variant.
struct VerificationExpectation : std::variant<expectation::Tweak, expectation::Service, expectation::Task> {
  static constexpr std::string_view kTypeName = "VerificationExpectation";
  using variant::variant;
};

// On the wire the contract is its list alone.
struct VerificationContract {
  static constexpr std::string_view kTypeName = "VerificationContract";
  // Order and duplicates are kept and count in equality: the same expectations in another order
  // make a different contract.
  std::vector<VerificationExpectation> expectations;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("expectations", r.expectations);
  }
  friend bool operator==(const VerificationContract&, const VerificationContract&) = default;
};

}  // namespace vexa::ipc
