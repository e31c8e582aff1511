#pragma once
// The registry writes of the optimizer runner (tweaks under HKEY_LOCAL_MACHINE, per-user values
// under HKEY_USERS\<SID>, the restore-point frequency, ...). Every caller gets the same rules:
// a set creates missing keys; deleting a missing key or value is already done; every failure is a
// `RegistryError` naming the operation, the key path and the value name; and the logged
// set-or-delete functions leave their own "[Registry] " line, so a caller may drop the error and
// the failure still shows in the log (target common::optimizer::run::platform_impl::registry).
//
// A function that takes a root key owns it: an opened key is closed when it returns, a predefined
// root never. Synchronous; called from the blocking worker of the action that changes the machine.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics/io_error.h"
#include "libs/platform/registry.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::optimizer {

inline constexpr std::string_view kRegistryLogTarget = "common::optimizer::run::platform_impl::registry";

enum class RegistryOperation : std::uint8_t { Open, Read, Write, Delete };
// "open", "read", "write", "delete".
[[nodiscard]] std::string_view registry_operation_text(RegistryOperation op);

struct RegistryError {
  RegistryOperation operation = RegistryOperation::Open;
  std::string path;
  std::optional<std::string> name;
  diagnostics::IoError source;

  [[nodiscard]] static RegistryError from(RegistryOperation operation, std::string_view path,
                                          std::optional<std::string_view> name, platform::WinError error);
  // "could not write Software\Policies\...\AllowTelemetry: Access is denied. (os error 5)"; the
  // "\name" part only when a value name is given.
  [[nodiscard]] std::string text() const;
  // The kind of the operating-system error (not found, permission denied, ...).
  [[nodiscard]] diagnostics::IoErrorKind kind() const { return source.kind; }
  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};
void debug_text(debug::DebugWriter& w, const RegistryError& e);

using RegistryResult = std::expected<void, RegistryError>;

// Plain operations: the Windows error unchanged, nothing logged.
[[nodiscard]] platform::WinResult<platform::RegistryKey> open_registry_key(platform::Registry& registry,
                                                                           const platform::RegistryKey& root,
                                                                           std::string_view path, std::uint32_t access);
// nullopt when the key does not exist (2 or 3).
[[nodiscard]] platform::WinResult<std::optional<platform::RegistryKey>> open_key_if_exists(
    platform::Registry& registry, const platform::RegistryKey& root, std::string_view path, std::uint32_t access);
[[nodiscard]] platform::WinResult<platform::CreatedRegistryKey> create_registry_key(platform::Registry& registry,
                                                                                    const platform::RegistryKey& root,
                                                                                    std::string_view path,
                                                                                    std::uint32_t access);
[[nodiscard]] platform::WinResult<void> set_raw_registry_value(platform::Registry& registry,
                                                               const platform::RegistryKey& key, std::string_view name,
                                                               const platform::RegistryValue& value);
// A missing value counts as deleted.
[[nodiscard]] platform::WinResult<void> delete_value_if_present(platform::Registry& registry,
                                                                const platform::RegistryKey& key,
                                                                std::string_view name);

// Deletes the value; a missing key or value is success. Not logged.
[[nodiscard]] RegistryResult delete_registry_value(platform::Registry& registry, platform::RegistryKey root,
                                                   std::string_view path, std::string_view name);
// The value as text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ); nullopt when the key or value is absent;
// another type is a read failure with 222.
[[nodiscard]] std::expected<std::optional<std::string>, RegistryError> read_string_value_if_present(
    platform::Registry& registry, platform::RegistryKey root, std::string_view path, std::string_view name);

// Logged: with a value, create the key (KEY_WRITE) and write it; without one, delete the value.
[[nodiscard]] RegistryResult set_or_delete_dword(platform::Registry& registry, platform::RegistryKey root,
                                                 std::string_view path, std::string_view name,
                                                 std::optional<std::uint32_t> value);
// The same for a REG_SZ value under HKEY_LOCAL_MACHINE.
[[nodiscard]] RegistryResult set_or_delete_string(platform::Registry& registry, std::string_view path,
                                                  std::string_view name, std::optional<std::string_view> value);
// 8 raw bytes (REG_BINARY) under HKEY_LOCAL_MACHINE, key created with KEY_ALL_ACCESS; the plain
// Windows error of the create or the write. Without a value every failure of the delete is
// ignored. Not logged.
// ---- the personalisation area's operations (per-user values, raw reads) -------------------------

// A value exactly as stored: type code and bytes.
using RawRegistryValue = platform::RegistryValue;

// RegQueryValueEx of the open key; a type code above REG_QWORD is refused with 222.
[[nodiscard]] platform::WinResult<RawRegistryValue> query_registry_value(platform::Registry& registry,
                                                                         const platform::RegistryKey& key,
                                                                         std::string_view name);
// Opens root\path with KEY_READ and reads `name`: nullopt when the key or the value is missing;
// a failed open names no value (operation open), a failed read names it (operation read).
[[nodiscard]] std::expected<std::optional<RawRegistryValue>, RegistryError> read_registry_value(
    platform::Registry& registry, const platform::RegistryKey& root, std::string_view path, std::string_view name);
// Creates root\path with KEY_WRITE (missing levels too) and sets `name`; a failed create is the
// operation open naming the value, a failed set the operation write.
[[nodiscard]] RegistryResult write_registry_value(platform::Registry& registry, const platform::RegistryKey& root,
                                                  std::string_view path, std::string_view name,
                                                  const RawRegistryValue& value);
// REG_DWORD and REG_SZ (UTF-16 with its NUL; "" names the default value) under HKEY_CURRENT_USER.
[[nodiscard]] RegistryResult write_hkcu_dword(platform::Registry& registry, std::string_view path,
                                              std::string_view name, std::uint32_t value);
[[nodiscard]] RegistryResult write_hkcu_string(platform::Registry& registry, std::string_view path,
                                               std::string_view name, std::string_view text);
// Deletes a value under HKEY_CURRENT_USER; a missing key or value is done. Failures: operation delete.
[[nodiscard]] RegistryResult delete_hkcu_value(platform::Registry& registry, std::string_view path,
                                               std::string_view name);
// Deletes root\path with everything below it; a missing key is done. Failures: operation delete.
[[nodiscard]] RegistryResult delete_registry_tree(platform::Registry& registry, const platform::RegistryKey& root,
                                                  std::string_view path);

[[nodiscard]] platform::WinResult<void> set_or_delete_binary8(platform::Registry& registry, std::string_view path,
                                                              std::string_view name,
                                                              std::optional<std::array<std::uint8_t, 8>> value);

}  // namespace vexa::optimizer
