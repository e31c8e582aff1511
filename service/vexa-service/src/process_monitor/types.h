#pragma once
// The process monitor's vocabulary: process references and identities, inventory entries, the
// records of tracked processes, the games set and what the monitor publishes to the other actors.
// Plain values; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vexa::service::process_monitor {

// FILETIME: 100-ns units since 1601-01-01 UTC; 0 = unknown, and an unknown time is never compared.
using FileTime = std::uint64_t;

// One process instance. A reference by sequence number (from a kernel-process event) carries no
// creation time; one by creation time (from an inventory) no sequence number.
struct ProcessRef {
  std::optional<std::uint64_t> sequence_number;
  FileTime creation_time = 0;
  std::uint32_t pid = 0;
  friend bool operator==(const ProcessRef&, const ProcessRef&) = default;
};

// A process as Windows identifies it.
struct ProcessIdentity {
  std::string key;         // process key of the image path
  std::string image_path;  // full Win32 image path
  FileTime creation_time = 0;
  std::uint32_t pid = 0;
  // The process has ended; its object stays open-able while another program holds a handle to it.
  // Not part of who the process is.
  bool ended = false;
  friend bool operator==(const ProcessIdentity& a, const ProcessIdentity& b) {
    return a.key == b.key && a.image_path == b.image_path && a.creation_time == b.creation_time && a.pid == b.pid;
  }
};

// An identified process with what the events add: its own sequence number and its parent.
struct Observation {
  ProcessIdentity identity;
  std::optional<std::uint64_t> sequence_number;
  std::optional<ProcessRef> parent;
  friend bool operator==(const Observation&, const Observation&) = default;
};

// A process whose identity could not be read: its id and executable name only.
struct NameOnly {
  std::uint32_t pid = 0;
  std::string exe_name;
  friend bool operator==(const NameOnly&, const NameOnly&) = default;
};

// An identity query found that the process has ended (or its id names no process).
struct ProcessGone {
  friend bool operator==(const ProcessGone&, const ProcessGone&) = default;
};

using InventoryEntry = std::variant<Observation, NameOnly>;
// One process inventory, in snapshot order; published whole, never patched.
using ProcessInventory = std::shared_ptr<const std::vector<InventoryEntry>>;

[[nodiscard]] inline std::uint32_t entry_pid(const InventoryEntry& e) {
  return std::visit(
      [](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Observation>)
          return v.identity.pid;
        else
          return v.pid;
      },
      e);
}

enum class TrackedSource : std::uint8_t { RegistryGame = 0, ArbitraryOverride = 1 };

// A process the monitor treats as a game.
struct TrackedProcess {
  std::optional<std::uint64_t> sequence_number;
  std::optional<ProcessRef> parent;  // as observed
  std::optional<ProcessRef> root;    // present exactly when inherited: the game at the top
  std::string exe_name;              // the process's own key + ".exe"
  std::string process_key;           // the game's key (registry key, override key, or the root's)
  std::string display_name;
  FileTime creation_time = 0;
  TrackedSource source = TrackedSource::RegistryGame;
  friend bool operator==(const TrackedProcess&, const TrackedProcess&) = default;
};

// "inherited process", "registry game" or "arbitrary override".
[[nodiscard]] std::string_view tracked_label(const TrackedProcess& record);

// pid -> record. Owned by the monitor's actor.
using TrackedMap = std::unordered_map<std::uint32_t, TrackedProcess>;

// (game key, pid) of every running non-inherited registry game: what the games snapshot reports
// and what the frame and latency monitors receive.
using GamesSet = std::set<std::pair<std::string, std::uint32_t>>;

// One tracked process as background control sees it.
struct GameProcess {
  std::uint32_t pid = 0;
  std::string process_name;  // the process's own key
  FileTime creation_time = 0;
  bool inherited = false;
  friend auto operator<=>(const GameProcess&, const GameProcess&) = default;
};
// Every tracked process (registry games, overrides, inherited children): the games watch.
using TrackedGames = std::set<GameProcess>;

// A games-registry hit.
struct RegistryGame {
  std::string process_key;
  std::string display_name;
  friend bool operator==(const RegistryGame&, const RegistryGame&) = default;
};
// Looks up "<key>.exe" in the games registry under its read lock; one lookup per call.
using GamesRegistryLookup = std::function<std::optional<RegistryGame>(std::string_view exe_name)>;

// Lookup over a shared registry object with a `mutex` (readers-writer) and a `games` map from
// "<key>.exe" to (process key, display name), as the service host builds it.
template <typename Registry>
[[nodiscard]] GamesRegistryLookup registry_lookup(std::shared_ptr<Registry> registry) {
  return [registry = std::move(registry)](std::string_view exe_name) -> std::optional<RegistryGame> {
    std::shared_lock lock(registry->mutex);
    auto it = registry->games.find(std::string(exe_name));
    if (it == registry->games.end()) return std::nullopt;
    return RegistryGame{it->second.first, it->second.second};
  };
}

}  // namespace vexa::service::process_monitor
