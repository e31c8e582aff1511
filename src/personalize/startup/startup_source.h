#pragma once
// The vocabulary of the startup items: the six places a program can be registered to start at
// sign-in (`StartupSource`), the approval value Windows keeps beside each registry and folder item
// (`StartupApproved\<subkey>\<item name>`, 12 bytes of REG_BINARY), the item id the front-end gets
// with the listing and sends back to switch an item, the publisher hints, and the rule by which a
// source's first failure becomes its diagnostic. Plain values and pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipc/optimizer_request.h"
#include "common/optimizer/registry.h"
#include "src/contract/startup_records.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/logged_reads.h"

namespace vexa::app::personalize::startup {

inline constexpr std::string_view kStartupTarget = "VEXA::personalize::startup";

// In the order the listing reads them.
enum class StartupSource : std::uint8_t { UserRun, MachineRun, MachineRun32, UserFolder, CommonFolder, Packaged };
inline constexpr std::array<StartupSource, 6> kStartupSources = {StartupSource::UserRun,      StartupSource::MachineRun,
                                                                 StartupSource::MachineRun32, StartupSource::UserFolder,
                                                                 StartupSource::CommonFolder, StartupSource::Packaged};

inline constexpr std::string_view kUserRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kMachineRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kMachineRun32Key = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kStartupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";

// "user-run", "machine-run", "machine-run32", "user-folder", "common-folder", "packaged".
[[nodiscard]] std::string_view source_word(StartupSource source);
// HKEY_LOCAL_MACHINE for the machine Run keys and the common folder, HKEY_CURRENT_USER otherwise.
[[nodiscard]] Hive source_hive(StartupSource source);
[[nodiscard]] contract::StartupScope source_scope(StartupSource source);
[[nodiscard]] contract::StartupItemKind source_kind(StartupSource source);
// The Run key of a registry source; nullopt for the others.
[[nodiscard]] std::optional<std::string_view> run_key_path(StartupSource source);
// "...\StartupApproved\Run", "...\Run32" or "...\StartupFolder"; not for `Packaged`.
[[nodiscard]] std::string approval_key_path(StartupSource source);
// The number a machine-wide source travels by on the service pipe; nullopt for the user's sources.
[[nodiscard]] std::optional<ipc::MachineStartupSource> machine_startup_source(StartupSource source);

// The approval rule: no value, or one without bytes, is enabled; otherwise enabled exactly when the
// lowest bit of byte 0 is clear. Type and length are not looked at.
[[nodiscard]] bool approval_enabled(const std::optional<optimizer::RawRegistryValue>& value);

// A packaged item's package family and task id, owned copies.
struct PackagedStartupRef {
  std::string family;
  std::string task_id;
  friend bool operator==(const PackagedStartupRef&, const PackagedStartupRef&) = default;
};
[[nodiscard]] PackagedStartupRef new_packaged_startup_ref(std::string_view family, std::string_view task_id);

struct StartupItemId {
  StartupSource source = StartupSource::UserRun;
  std::string name;                            // everything after the first ':'
  std::optional<PackagedStartupRef> packaged;  // with `Packaged`: split at the first '!'
  friend bool operator==(const StartupItemId&, const StartupItemId&) = default;
};
// The source word (compared byte for byte), ':' and a non-empty name; a packaged name is a family
// and a task id around its first '!', both non-empty. nullopt for anything else.
[[nodiscard]] std::optional<StartupItemId> parse_startup_item_id(std::string_view id);
// The id of an item of sources 0-4 ("user-run:Foo", "common-folder:Foo.lnk").
[[nodiscard]] std::string startup_item_id(StartupSource source, std::string_view name);

// One usable install folder (in path_match_key form) and its publisher (trimmed, never empty).
struct PublisherHint {
  std::string folder;
  std::string publisher;
  friend bool operator==(const PublisherHint&, const PublisherHint&) = default;
};

// The comparison form of a path: trailing backslashes removed, Unicode lower case.
[[nodiscard]] std::string path_match_key(std::string_view path);

// A failure the shell reported as an HRESULT of the Win32 facility (0x8007xxxx) as its Win32
// number, so that its kind (not found, denied) decides its code; any other error unchanged.
[[nodiscard]] platform::WinError win32_error_of(platform::WinError error);

// Logs "Startup source {} incomplete: {}" at WARN and keeps the failure as the source's diagnostic
// when it is the source's first.
void record_startup_diagnostic(contract::StartupItemsStatus& status, std::string_view source, CustomizeError error);

}  // namespace vexa::app::personalize::startup
