#include "common/optimizer/registry.h"

#include <utility>

#include <fmt/format.h>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {

namespace {

bool is_not_found(platform::WinError e) {
  return e.code == platform::win::kFileNotFound || e.code == platform::win::kPathNotFound;
}

platform::RegistryKey local_machine() {
  return platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
}

platform::RegistryKey current_user() { return platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser); }

// Creates the key and writes the value; the error names the failed step.
RegistryResult write_value(platform::Registry& registry, const platform::RegistryKey& root, std::string_view path,
                           std::string_view name, const platform::RegistryValue& value) {
  auto created = create_registry_key(registry, root, path, platform::reg::kKeyWrite);
  if (!created) return std::unexpected(RegistryError::from(RegistryOperation::Open, path, name, created.error()));
  if (auto set = set_raw_registry_value(registry, created->key, name, value); !set) {
    return std::unexpected(RegistryError::from(RegistryOperation::Write, path, name, set.error()));
  }
  return {};
}

RegistryResult log_outcome(RegistryResult result, std::optional<std::string_view> value_text) {
  if (result) {
    log::debug(kRegistryLogTarget, "[Registry] Registry operation completed successfully");
  } else if (value_text) {
    log::error(kRegistryLogTarget, "[Registry] {} (value {})", result.error().text(), *value_text);
  } else {
    log::error(kRegistryLogTarget, "[Registry] {}", result.error().text());
  }
  return result;
}

}  // namespace

std::string_view registry_operation_text(RegistryOperation op) {
  switch (op) {
    case RegistryOperation::Open: return "open";
    case RegistryOperation::Read: return "read";
    case RegistryOperation::Write: return "write";
    case RegistryOperation::Delete: return "delete";
  }
  return "open";
}

RegistryError RegistryError::from(RegistryOperation operation, std::string_view path,
                                  std::optional<std::string_view> name, platform::WinError error) {
  RegistryError e;
  e.operation = operation;
  e.path = std::string(path);
  if (name) e.name = std::string(*name);
  e.source = diagnostics::IoError::from_os(error);
  return e;
}

std::string RegistryError::text() const {
  std::string out = fmt::format("could not {} {}", registry_operation_text(operation), path);
  if (name) {
    out += '\\';
    out += *name;
  }
  out += ": ";
  out += source.text();
  return out;
}

void debug_text(debug::DebugWriter& w, const RegistryError& e) {
  std::string_view op;
  switch (e.operation) {
    case RegistryOperation::Open: op = "Open"; break;
    case RegistryOperation::Read: op = "Read"; break;
    case RegistryOperation::Write: op = "Write"; break;
    case RegistryOperation::Delete: op = "Delete"; break;
  }
  w.record("RegistryError")
      .field("operation", debug::Bare{op})
      .field("path", e.path)
      .field("name", e.name)
      .field("source", e.source)
      .finish();
}

platform::WinResult<platform::RegistryKey> open_registry_key(platform::Registry& registry,
                                                             const platform::RegistryKey& root, std::string_view path,
                                                             std::uint32_t access) {
  return registry.open_key(root, path, access);
}

platform::WinResult<std::optional<platform::RegistryKey>> open_key_if_exists(platform::Registry& registry,
                                                                             const platform::RegistryKey& root,
                                                                             std::string_view path,
                                                                             std::uint32_t access) {
  auto key = registry.open_key(root, path, access);
  if (key) return std::optional<platform::RegistryKey>(std::move(*key));
  if (is_not_found(key.error())) return std::optional<platform::RegistryKey>();
  return std::unexpected(key.error());
}

platform::WinResult<platform::CreatedRegistryKey> create_registry_key(platform::Registry& registry,
                                                                      const platform::RegistryKey& root,
                                                                      std::string_view path, std::uint32_t access) {
  return registry.create_key(root, path, access);
}

platform::WinResult<void> set_raw_registry_value(platform::Registry& registry, const platform::RegistryKey& key,
                                                 std::string_view name, const platform::RegistryValue& value) {
  return registry.set_value(key, name, value);
}

platform::WinResult<void> delete_value_if_present(platform::Registry& registry, const platform::RegistryKey& key,
                                                  std::string_view name) {
  auto deleted = registry.delete_value(key, name);
  if (!deleted && is_not_found(deleted.error())) return {};
  return deleted;
}

RegistryResult delete_registry_value(platform::Registry& registry, platform::RegistryKey root, std::string_view path,
                                     std::string_view name) {
  auto key = open_key_if_exists(registry, root, path, platform::reg::kKeySetValue);
  if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, path, name, key.error()));
  if (!*key) return {};
  if (auto deleted = delete_value_if_present(registry, **key, name); !deleted) {
    return std::unexpected(RegistryError::from(RegistryOperation::Delete, path, name, deleted.error()));
  }
  return {};
}

std::expected<std::optional<std::string>, RegistryError> read_string_value_if_present(platform::Registry& registry,
                                                                                      platform::RegistryKey root,
                                                                                      std::string_view path,
                                                                                      std::string_view name) {
  auto key = open_key_if_exists(registry, root, path, platform::reg::kKeyRead);
  if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, path, std::nullopt, key.error()));
  if (!*key) return std::optional<std::string>();
  auto text = platform::read_registry_text(registry, **key, name);
  if (!text) {
    if (is_not_found(text.error())) return std::optional<std::string>();
    return std::unexpected(RegistryError::from(RegistryOperation::Read, path, name, text.error()));
  }
  return std::optional<std::string>(std::move(*text));
}

RegistryResult set_or_delete_dword(platform::Registry& registry, platform::RegistryKey root, std::string_view path,
                                   std::string_view name, std::optional<std::uint32_t> value) {
  if (!value) return log_outcome(delete_registry_value(registry, std::move(root), path, name), std::nullopt);
  const std::string shown = std::to_string(*value);
  return log_outcome(write_value(registry, root, path, name, platform::RegistryValue::dword(*value)), shown);
}

RegistryResult set_or_delete_string(platform::Registry& registry, std::string_view path, std::string_view name,
                                    std::optional<std::string_view> value) {
  if (!value) return log_outcome(delete_registry_value(registry, local_machine(), path, name), std::nullopt);
  return log_outcome(write_value(registry, local_machine(), path, name, platform::RegistryValue::string(*value)),
                     *value);
}

platform::WinResult<void> set_or_delete_binary8(platform::Registry& registry, std::string_view path,
                                                std::string_view name,
                                                std::optional<std::array<std::uint8_t, 8>> value) {
  if (!value) {
    if (auto key = registry.open_key(local_machine(), path, platform::reg::kKeyWrite)) {
      (void)registry.delete_value(*key, name);
    }
    return {};
  }
  auto created = registry.create_key(local_machine(), path, platform::reg::kKeyAllAccess);
  if (!created) return std::unexpected(created.error());
  return registry.set_value(created->key, name, platform::RegistryValue::binary(*value));
}

platform::WinResult<RawRegistryValue> query_registry_value(platform::Registry& registry,
                                                           const platform::RegistryKey& key, std::string_view name) {
  auto value = registry.query_value(key, name);
  if (!value) return std::unexpected(value.error());
  if (value->type > platform::reg::kQword) return std::unexpected(platform::WinError{platform::win::kBadFileType});
  return value;
}

std::expected<std::optional<RawRegistryValue>, RegistryError> read_registry_value(platform::Registry& registry,
                                                                                  const platform::RegistryKey& root,
                                                                                  std::string_view path,
                                                                                  std::string_view name) {
  auto key = open_key_if_exists(registry, root, path, platform::reg::kKeyRead);
  if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, path, std::nullopt, key.error()));
  if (!*key) return std::optional<RawRegistryValue>();
  auto value = query_registry_value(registry, **key, name);
  if (!value) {
    if (is_not_found(value.error())) return std::optional<RawRegistryValue>();
    return std::unexpected(RegistryError::from(RegistryOperation::Read, path, name, value.error()));
  }
  return std::optional<RawRegistryValue>(std::move(*value));
}

RegistryResult write_registry_value(platform::Registry& registry, const platform::RegistryKey& root,
                                    std::string_view path, std::string_view name, const RawRegistryValue& value) {
  return write_value(registry, root, path, name, value);
}

RegistryResult write_hkcu_dword(platform::Registry& registry, std::string_view path, std::string_view name,
                                std::uint32_t value) {
  return write_value(registry, current_user(), path, name, platform::RegistryValue::dword(value));
}

RegistryResult write_hkcu_string(platform::Registry& registry, std::string_view path, std::string_view name,
                                 std::string_view text) {
  return write_value(registry, current_user(), path, name, platform::RegistryValue::string(text));
}

RegistryResult delete_hkcu_value(platform::Registry& registry, std::string_view path, std::string_view name) {
  auto deleted = delete_registry_value(registry, current_user(), path, name);
  if (!deleted && deleted.error().operation == RegistryOperation::Open)
    deleted.error().operation = RegistryOperation::Delete;
  return deleted;
}

RegistryResult delete_registry_tree(platform::Registry& registry, const platform::RegistryKey& root,
                                    std::string_view path) {
  auto deleted = registry.delete_tree(root, path);
  if (!deleted && !is_not_found(deleted.error()))
    return std::unexpected(RegistryError::from(RegistryOperation::Delete, path, std::nullopt, deleted.error()));
  return {};
}

}  // namespace vexa::optimizer
