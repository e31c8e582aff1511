#pragma once
// The startup-items list of the personalise page (written by `list_startup_items`):
//   StartupItemsStatus  {"items","serviceConnected","canWriteMachineItems","diagnostics"}
//   StartupItem         {"id","name","publisher","icon","command","location","target","scope","kind",
//                        "enabled","targetExists","policyLocked"}; every optional member is written,
//                        null when absent
//   StartupDiagnostic   {"source","error"}
// Members in these orders; compact JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/writer.h"

namespace vexa::app::contract {

enum class StartupScope : std::uint8_t { CurrentUser, AllUsers };
inline constexpr std::array<std::string_view, 2> kStartupScopeNames = {"currentUser", "allUsers"};
enum class StartupItemKind : std::uint8_t { Registry, StartupFolder, Packaged };
inline constexpr std::array<std::string_view, 3> kStartupItemKindNames = {"registry", "startupFolder", "packaged"};

struct StartupItem {
  std::string id;
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> icon;  // "data:image/png;base64,..."
  std::optional<std::string> command;
  std::string location;
  std::optional<std::string> target;
  StartupScope scope = StartupScope::CurrentUser;
  StartupItemKind kind = StartupItemKind::Registry;
  bool enabled = true;
  bool target_exists = false;
  bool policy_locked = false;
  friend bool operator==(const StartupItem&, const StartupItem&) = default;
};

struct StartupDiagnostic {
  std::string source;  // the source word ("machine-run", "packaged", ...)
  std::string error;   // the failure's code ("access_denied", "not_found", "failed", ...)
  friend bool operator==(const StartupDiagnostic&, const StartupDiagnostic&) = default;
};

struct StartupItemsStatus {
  std::vector<StartupItem> items;
  bool service_connected = false;
  // Whether the user may have machine items (scope allUsers) switched: the service switches them
  // only for a client whose token holds the Administrators group enabled.
  bool can_write_machine_items = false;
  std::vector<StartupDiagnostic> diagnostics;  // at most one per source, in the order they first failed
};

void write_startup_item(json::Writer& w, const StartupItem& item);
void write_startup_items_status(json::Writer& w, const StartupItemsStatus& status);

}  // namespace vexa::app::contract
