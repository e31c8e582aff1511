#pragma once
// The Windows registry as the programs see it: predefined roots, keys opened with an access
// mask (and the 32-bit view flag), values of every registry type kept as raw bytes, index
// enumeration, deletion of values, keys and trees. Errors are Windows error numbers: 2 missing
// key or value, 5 access denied, 259 no more items, 1018 a key deleted under an open handle.
//
// Key and value names compare without regard to letter case and keep the case they were
// created with. Text is UTF-8 here and UTF-16LE inside values, as Windows stores it.
// A Registry object is thread-safe; a key handle belongs to the Registry that opened it and is
// closed when the RegistryKey is destroyed (predefined roots are never closed).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/utf16.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

namespace reg {
// Value types.
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kLink = 6;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kResourceList = 8;
inline constexpr std::uint32_t kFullResourceDescriptor = 9;
inline constexpr std::uint32_t kResourceRequirementsList = 10;
inline constexpr std::uint32_t kQword = 11;

// Access rights.
inline constexpr std::uint32_t kKeyQueryValue = 0x1;
inline constexpr std::uint32_t kKeySetValue = 0x2;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x4;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x8;
inline constexpr std::uint32_t kKeyNotify = 0x10;
inline constexpr std::uint32_t kKeyCreateLink = 0x20;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x100;
inline constexpr std::uint32_t kKeyWow64_32Key = 0x200;
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Dispositions of create_key.
inline constexpr std::uint32_t kCreatedNewKey = 1;
inline constexpr std::uint32_t kOpenedExistingKey = 2;

// Earlier names of error numbers of the registry API; win_error.h's `win::` list holds them now.
inline constexpr std::uint32_t kErrorBadPathname = win::kBadPathname;
inline constexpr std::uint32_t kErrorBadFileType = win::kBadFileType;
inline constexpr std::uint32_t kErrorRegistryCorrupt = win::kRegistryCorrupt;
inline constexpr std::uint32_t kErrorRegistryIoFailed = win::kRegistryIoFailed;
inline constexpr std::uint32_t kErrorKeyDeleted = win::kKeyDeleted;

// Longest key name component and value name, in UTF-16 units.
inline constexpr std::size_t kMaxKeyNameUnits = 255;
inline constexpr std::size_t kMaxValueNameUnits = 16383;
}  // namespace reg

// HKEY_CLASSES_ROOT and friends, with their Windows handle values.
enum class PredefinedKey : std::uint32_t {
  ClassesRoot = 0x80000000,
  CurrentUser = 0x80000001,
  LocalMachine = 0x80000002,
  Users = 0x80000003,
};

// A value exactly as stored: its type code and its bytes (strings stay UTF-16LE with their
// terminating NULs).
struct RegistryValue {
  std::uint32_t type = reg::kNone;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;

  [[nodiscard]] static RegistryValue string(std::string_view utf8, std::uint32_t type = reg::kSz);
  [[nodiscard]] static RegistryValue multi_string(std::span<const std::string> items);
  [[nodiscard]] static RegistryValue dword(std::uint32_t value);
  [[nodiscard]] static RegistryValue qword(std::uint64_t value);
  [[nodiscard]] static RegistryValue binary(std::span<const std::uint8_t> bytes, std::uint32_t type = reg::kBinary);
};

// REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN of exactly 4 bytes; 13 for another length,
// 222 for another type.
[[nodiscard]] WinResult<std::uint32_t> registry_value_as_dword(const RegistryValue& value);
// REG_QWORD of exactly 8 bytes; 13 / 222 as above.
[[nodiscard]] WinResult<std::uint64_t> registry_value_as_qword(const RegistryValue& value);
// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ as text: trailing NULs dropped, the inner NULs of a
// REG_MULTI_SZ become line feeds, unpaired surrogates U+FFFD, an odd last byte ignored; 222 for
// other types. REG_EXPAND_SZ is not expanded.
[[nodiscard]] WinResult<std::string> registry_value_as_text(const RegistryValue& value);
// REG_MULTI_SZ as its list of strings (the empty terminating string not included); 222 otherwise.
[[nodiscard]] WinResult<std::vector<std::string>> registry_value_as_strings(const RegistryValue& value);

// Text conversion (utf8_to_utf16le, utf16le_to_utf8, utf16_length) lives in utf16.h.

// "REG_SZ", "REG_DWORD", ...; "REG_0x1F" style text for unknown codes is the caller's.
[[nodiscard]] std::string_view registry_type_name(std::uint32_t type);

struct RegistryValueEntry {
  std::string name;
  RegistryValue value;
};

// RegQueryInfoKey: counts, longest names in UTF-16 units, longest data in bytes, last write
// time as a FILETIME count (100 ns since 1601-01-01 UTC).
struct RegistryKeyInfo {
  std::uint32_t subkey_count = 0;
  std::uint32_t max_subkey_name_units = 0;
  std::uint32_t value_count = 0;
  std::uint32_t max_value_name_units = 0;
  std::uint32_t max_value_data_bytes = 0;
  std::uint64_t last_write_filetime = 0;
};

class Registry;

// An open key. Move-only; closes itself. A default-constructed key is invalid (6).
class RegistryKey {
 public:
  RegistryKey() = default;
  // A predefined root; never closed.
  static RegistryKey predefined(PredefinedKey root) noexcept {
    RegistryKey key;
    key.handle_ = static_cast<std::uint64_t>(root);
    return key;
  }
  RegistryKey(RegistryKey&& o) noexcept
      : owner_(std::exchange(o.owner_, nullptr)), handle_(std::exchange(o.handle_, 0)) {}
  RegistryKey& operator=(RegistryKey o) noexcept {
    std::swap(owner_, o.owner_);
    std::swap(handle_, o.handle_);
    return *this;
  }
  ~RegistryKey();

  [[nodiscard]] std::uint64_t handle() const noexcept { return handle_; }
  [[nodiscard]] bool is_predefined() const noexcept {
    return owner_ == nullptr && handle_ >= 0x80000000u && handle_ <= 0x80000003u;
  }
  [[nodiscard]] bool valid() const noexcept { return handle_ != 0; }

 private:
  friend class Registry;
  RegistryKey(Registry* owner, std::uint64_t handle) : owner_(owner), handle_(handle) {}
  Registry* owner_ = nullptr;
  std::uint64_t handle_ = 0;
};

struct CreatedRegistryKey {
  RegistryKey key;
  std::uint32_t disposition = reg::kCreatedNewKey;
};

// One subkey with one of its values, as enumerating, opening and reading it would give.
struct SubkeyValue {
  std::string name;
  std::optional<WinError> open_error;  // the open's error; the value is then not read
  WinResult<RegistryValue> value = std::unexpected(WinError{win::kFileNotFound});
};

class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyEx. `sub_key` is relative to `parent` ("" opens the parent again); `access` may
  // carry KEY_WOW64_32KEY, which sends HKLM\SOFTWARE\... to HKLM\SOFTWARE\WOW6432Node\...
  [[nodiscard]] virtual WinResult<RegistryKey> open_key(const RegistryKey& parent, std::string_view sub_key,
                                                        std::uint32_t access) = 0;
  // RegCreateKeyEx: creates every missing key of the path.
  [[nodiscard]] virtual WinResult<CreatedRegistryKey> create_key(const RegistryKey& parent, std::string_view sub_key,
                                                                 std::uint32_t access) = 0;
  // RegQueryValueEx; "" is the default value.
  [[nodiscard]] virtual WinResult<RegistryValue> query_value(const RegistryKey& key, std::string_view name) = 0;
  // RegSetValueEx.
  [[nodiscard]] virtual WinResult<void> set_value(const RegistryKey& key, std::string_view name,
                                                  const RegistryValue& value) = 0;
  // RegDeleteValue.
  [[nodiscard]] virtual WinResult<void> delete_value(const RegistryKey& key, std::string_view name) = 0;
  // RegEnumKeyEx: subkeys in name order; 259 past the end.
  [[nodiscard]] virtual WinResult<std::string> enum_key(const RegistryKey& key, std::uint32_t index) = 0;
  // RegEnumValue: values in the order they were first set; 259 past the end.
  [[nodiscard]] virtual WinResult<RegistryValueEntry> enum_value(const RegistryKey& key, std::uint32_t index) = 0;
  // RegQueryInfoKey.
  [[nodiscard]] virtual WinResult<RegistryKeyInfo> query_info_key(const RegistryKey& key) = 0;
  // RegDeleteKeyEx: only a key without subkeys (5 otherwise); `view` is 0 or KEY_WOW64_32KEY/64KEY.
  [[nodiscard]] virtual WinResult<void> delete_key(const RegistryKey& parent, std::string_view sub_key,
                                                   std::uint32_t view = 0) = 0;
  // RegDeleteTree: the key with everything below it; "" empties `parent` but keeps it.
  [[nodiscard]] virtual WinResult<void> delete_tree(const RegistryKey& parent, std::string_view sub_key) = 0;

  // The path of an open key as Windows tools print it ("HKEY_LOCAL_MACHINE\SOFTWARE\X").
  [[nodiscard]] virtual WinResult<std::string> key_path(const RegistryKey& key) = 0;

  // Every subkey of `key` in enumeration order, each opened with `access` and its value
  // `value_name` read, in one step: what enum_key, open_key and query_value give one by one when
  // every enumeration succeeds. Nothing when the registry cannot answer in one step or the
  // enumeration would fail: the caller then goes one by one (the default).
  [[nodiscard]] virtual std::optional<std::vector<SubkeyValue>> read_subkey_values(const RegistryKey& key,
                                                                                   std::string_view value_name,
                                                                                   std::uint32_t access) {
    (void)key, (void)value_name, (void)access;
    return std::nullopt;
  }

 protected:
  RegistryKey make_key(std::uint64_t handle) { return RegistryKey(this, handle); }
  // True for predefined roots and for keys this object opened.
  [[nodiscard]] bool owns(const RegistryKey& key) const { return key.owner_ == this || key.is_predefined(); }
  // RegCloseKey of a handle made by make_key.
  virtual void close_handle(std::uint64_t handle) noexcept = 0;

 private:
  friend class RegistryKey;
};

// RegQueryValueEx of `name` read with registry_value_as_text: the query's error unchanged (2 for
// a missing value), 222 for a value of another type.
[[nodiscard]] WinResult<std::string> read_registry_text(Registry& registry, const RegistryKey& key,
                                                        std::string_view name);
// The same text, or nothing whatever the reason it could not be read.
[[nodiscard]] std::optional<std::string> read_registry_text_or_none(Registry& registry, const RegistryKey& key,
                                                                    std::string_view name);

inline RegistryKey::~RegistryKey() {
  if (owner_ != nullptr && handle_ != 0) owner_->close_handle(handle_);
}

}  // namespace vexa::platform
