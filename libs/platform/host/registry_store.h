#pragma once
// The registry on this machine: one SQLite file, <root>/registry.db, shared by every process of
// a run (each write is one IMMEDIATE transaction; readers wait for writers up to the busy
// timeout). Two stored roots, HKEY_LOCAL_MACHINE and HKEY_USERS; HKEY_CURRENT_USER is
// HKEY_USERS\<current_user_sid(root)> (accounts.h), HKEY_CLASSES_ROOT is the merged view of
// HKCU\Software\Classes (looked up first) over HKLM\SOFTWARE\Classes.
//
// Tests and tools reach the simulation's controls here: injected failures per operation, key
// and value name or enumeration index (in the root's fault folder, faults.h), and keys that
// refuse access rights.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/registry.h"
#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {

// One injected failure. `operation` is the registry call's name without its "Reg" prefix and
// "Ex"/"W" suffixes: "OpenKey", "CreateKey", "QueryValue", "SetValue", "DeleteValue",
// "EnumKey", "EnumValue", "QueryInfoKey", "DeleteKey", "DeleteTree". `key_path` is the stored
// path ("HKEY_LOCAL_MACHINE\SOFTWARE\X", compared without regard to case) or "*"; `detail` is
// the value name, the enumeration index in decimal, or "*". `remaining` counts the calls that
// fail; -1 fails every call.
//
// Faults live in the root's fault folder (faults.h): "registry.<operation>" for "*" and "*",
// else "registry.<operation>.<key path>|<detail>" with both in their registry_fault_name form,
// "*" for either one standing for any. A call tries its exact object, then its key with "*",
// then "*" with its detail, then the operation-wide file:
//   echo "5 1" > "$VEXA_HOST_ROOT/faults/registry.EnumKey.hkey_local_machine\software\x|3"
struct RegistryFault {
  std::string operation;
  std::string key_path = "*";
  std::string detail = "*";
  std::uint32_t error = 0;
  std::int64_t remaining = -1;
};

// A key path or value name as it appears in a fault's file name: case folded as the registry
// compares names, then ASCII letters in lower case ("*" stays "*").
[[nodiscard]] std::string registry_fault_name(std::string_view name);

class HostRegistry final : public Registry {
 public:
  // Opens (creating when missing) <root>/registry.db.
  [[nodiscard]] static WinResult<std::unique_ptr<HostRegistry>> open(const std::filesystem::path& root);
  ~HostRegistry() override;

  WinResult<RegistryKey> open_key(const RegistryKey& parent, std::string_view sub_key, std::uint32_t access) override;
  WinResult<CreatedRegistryKey> create_key(const RegistryKey& parent, std::string_view sub_key,
                                           std::uint32_t access) override;
  WinResult<RegistryValue> query_value(const RegistryKey& key, std::string_view name) override;
  WinResult<void> set_value(const RegistryKey& key, std::string_view name, const RegistryValue& value) override;
  WinResult<void> delete_value(const RegistryKey& key, std::string_view name) override;
  WinResult<std::string> enum_key(const RegistryKey& key, std::uint32_t index) override;
  WinResult<RegistryValueEntry> enum_value(const RegistryKey& key, std::uint32_t index) override;
  WinResult<RegistryKeyInfo> query_info_key(const RegistryKey& key) override;
  WinResult<void> delete_key(const RegistryKey& parent, std::string_view sub_key, std::uint32_t view = 0) override;
  WinResult<void> delete_tree(const RegistryKey& parent, std::string_view sub_key) override;
  WinResult<std::string> key_path(const RegistryKey& key) override;
  std::optional<std::vector<SubkeyValue>> read_subkey_values(const RegistryKey& key, std::string_view value_name,
                                                             std::uint32_t access) override;

  [[nodiscard]] WinResult<void> inject_fault(const RegistryFault& fault);
  [[nodiscard]] WinResult<void> clear_faults();
  // Makes the key (created when missing) refuse opens that ask for any right in `denied`.
  [[nodiscard]] WinResult<void> set_denied_access(PredefinedKey root, std::string_view sub_key, std::uint32_t denied);
  // For the system's own writes (the service control manager's service keys): injected faults
  // target the programs' calls and are left for them.
  void ignore_injected_faults() { ignore_faults_ = true; }

 protected:
  void close_handle(std::uint64_t handle) noexcept override;

 private:
  struct OpenKey {
    std::int64_t key_id = 0;
    std::uint32_t access = 0;
    std::vector<std::string> parts;  // stored path, parts[0] the stored root
  };
  struct Resolved {
    std::int64_t key_id = 0;
    std::vector<std::string> parts;
    bool created = false;
  };

  bool ignore_faults_ = false;

  HostRegistry(std::filesystem::path root, sqlite::Database db)
      : root_(std::move(root)), faults_(root_), db_(std::move(db)) {}

  WinResult<OpenKey> handle_state(const RegistryKey& key);
  WinResult<OpenKey> base_of(const RegistryKey& key);
  WinResult<Resolved> resolve(const RegistryKey& parent, std::string_view sub_key, std::uint32_t access, bool create,
                              std::string_view fault_operation);
  // Resolves `parts` from the stored root, or from `from` when the path begins with its parts
  // (`from_checked`: known to be live; otherwise the walk finds out).
  WinResult<Resolved> walk(const std::vector<std::string>& parts, std::uint32_t access, bool create,
                           const OpenKey* from = nullptr, bool from_checked = true);
  WinResult<std::int64_t> root_id(std::string_view stored_root);
  // `consulted`, when given, is set when the fault table held anything (the call may have waited);
  // `none_set`: the call found the table empty as it began.
  WinResult<void> check_fault(std::string_view operation, const std::vector<std::string>& parts,
                              std::string_view detail, bool* consulted = nullptr, bool none_set = false);
  WinResult<void> require_live(std::int64_t key_id);
  WinResult<void> touch(std::int64_t key_id);
  WinResult<void> delete_subtree(std::int64_t key_id, bool keep_root);
  // Changes whenever this connection or another one has changed the database.
  WinResult<std::pair<std::int64_t, std::int64_t>> change_stamp();

  std::filesystem::path root_;
  FaultTable faults_;
  std::mutex mutex_;
  sqlite::Database db_;
  std::unordered_map<std::uint64_t, OpenKey> open_keys_by_handle_;
  // A key's subkey names in enumeration order, read once for an enumeration by index and kept
  // while nothing in the database changes.
  struct SubkeyNames {
    std::pair<std::int64_t, std::int64_t> stamp;
    std::vector<std::string> names;
  };
  std::unordered_map<std::int64_t, SubkeyNames> subkey_names_;
  std::uint64_t next_handle_ = 1;
};

}  // namespace vexa::platform::host
