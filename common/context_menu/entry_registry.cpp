#include "common/context_menu/entry_registry.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "common/optimizer/registry.h"
#include "common/recording/recording_id.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/white_space.h"

namespace vexa::context_menu {
namespace {

using platform::Registry;
using platform::RegistryKey;
using platform::WinError;
using platform::WinResult;
namespace reg = platform::reg;
namespace win = platform::win;

constexpr std::array<std::string_view, 10> kCodeTexts = {"invalid_path",        "invalid_label",
                                                         "invalid_command",     "invalid_entry",
                                                         "unsupported_command", "unsupported_child_creation",
                                                         "read_only",           "unexpected_registration",
                                                         "unsupported_scope",   "applies_to_conflict"};

// The root containers, as path segments, in the order they are tried.
constexpr std::array<std::array<std::string_view, 3>, 3> kRootContainers = {{
    {"*", "shell", ""},
    {"Directory", "shell", ""},
    {"Directory", "Background", "shell"},
}};

bool is_not_found(WinError e) { return e.code == win::kFileNotFound || e.code == win::kPathNotFound; }

}  // namespace

std::string_view ContextMenuError::code_text() const {
  if (code != ContextMenuErrorCode::Os) return kCodeTexts[static_cast<std::size_t>(code)];
  switch (os.code) {
    case win::kFileNotFound:
    case win::kPathNotFound:
    case win::kInvalidDrive:
    case win::kBadNetPath:
    case win::kBadNetName: return "not_found";
    case win::kAccessDenied: return "access_denied";
    case win::kFileExists:
    case win::kAlreadyExists: return "already_exists";
    default: return "failed";
  }
}

std::string ContextMenuError::display_text() const {
  if (code != ContextMenuErrorCode::Os) return std::string(code_text());
  return platform::os_error_text(os);
}

std::optional<std::vector<std::string>> parse_context_menu_entry_path(std::string_view path, bool container) {
  std::vector<std::string_view> segments;
  std::vector<std::size_t> ends;  // the end offset of each segment in `path`
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = path.find('\\', start);
    const std::string_view segment = path.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (segment.empty() || segment.find('\0') != std::string_view::npos) return std::nullopt;
    segments.push_back(segment);
    ends.push_back(start + segment.size());
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  for (const auto& root : kRootContainers) {
    const std::size_t root_size = root[2].empty() ? 2 : 3;
    if (segments.size() < root_size) continue;
    bool matches = true;
    for (std::size_t i = 0; i < root_size; ++i) matches = matches && platform::iequals(root[i], segments[i]);
    if (!matches) continue;
    const std::size_t rest = segments.size() - root_size;
    if ((rest % 2 == 0) != container) return std::nullopt;
    std::vector<std::string> chain;
    for (std::size_t i = root_size; i < segments.size(); ++i) {
      const bool is_verb = (i - root_size) % 2 == 0;
      if (!is_verb) {
        if (!platform::iequals(segments[i], "shell")) return std::nullopt;
        continue;
      }
      chain.emplace_back(path.substr(0, ends[i]));
    }
    return chain;
  }
  return std::nullopt;
}

WinResult<ContextMenuEntryRegistration> classify_context_menu_entry(Registry& registry, const RegistryKey& verb) {
  using Kind = ContextMenuEntryRegistration::Kind;
  auto extended = registry_value_exists(registry, verb, "ExtendedSubCommandsKey");
  if (!extended) return std::unexpected(extended.error());
  if (*extended) return ContextMenuEntryRegistration{.kind = Kind::Submenu, .source = SubmenuChildSource::ExtendedKey};

  auto sub_commands = query_registry_value_if_present(registry, verb, "SubCommands");
  if (!sub_commands) return std::unexpected(sub_commands.error());
  if (*sub_commands) {
    bool listed = false;
    if (auto text = platform::registry_value_as_text(**sub_commands))
      listed = !text::trim_white_space(*text).empty();
    else
      listed = !(*sub_commands)->bytes.empty();
    return ContextMenuEntryRegistration{
        .kind = Kind::Submenu, .source = listed ? SubmenuChildSource::CommandStore : SubmenuChildSource::LocalShell};
  }

  auto command = optimizer::open_key_if_exists(registry, verb, "command", reg::kKeyQueryValue);
  if (!command) return std::unexpected(command.error());
  if (*command) {
    auto delegate = registry_value_exists(registry, **command, "DelegateExecute");
    if (!delegate) return std::unexpected(delegate.error());
    if (*delegate) return ContextMenuEntryRegistration{.kind = Kind::Command, .delegate = true};
  }
  for (std::string_view name : {"ExplorerCommandHandler", "DelegateExecute"}) {
    auto present = registry_value_exists(registry, verb, name);
    if (!present) return std::unexpected(present.error());
    if (*present) return ContextMenuEntryRegistration{.kind = Kind::Command, .delegate = true};
  }
  return ContextMenuEntryRegistration{.kind = Kind::Command, .delegate = false};
}

WinResult<std::optional<SubmenuChildSource>> find_read_only_ancestor(Registry& registry, const RegistryKey& classes,
                                                                     std::span<const std::string> chain) {
  if (chain.size() < 2) return std::nullopt;
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    auto key = optimizer::open_key_if_exists(registry, classes, chain[i], reg::kKeyQueryValue);
    if (!key) return std::unexpected(key.error());
    if (!*key) continue;
    auto registration = classify_context_menu_entry(registry, **key);
    if (!registration) return std::unexpected(registration.error());
    if (registration->is_foreign_submenu()) return std::optional<SubmenuChildSource>(registration->source);
  }
  return std::nullopt;
}

bool is_unusable_text(std::string_view text) {
  return text::trim_white_space(text).empty() || text.find('\0') != std::string_view::npos;
}

std::expected<void, ContextMenuErrorCode> validate_context_menu_entry_definition(
    const ipc::ContextMenuEntryDefinition& definition, unsigned depth) {
  if (is_unusable_text(definition.label)) return std::unexpected(ContextMenuErrorCode::InvalidLabel);
  if (depth > kMaxDefinitionDepth) return std::unexpected(ContextMenuErrorCode::InvalidEntry);
  if (definition.icon && definition.icon->find('\0') != std::string::npos)
    return std::unexpected(ContextMenuErrorCode::InvalidEntry);
  if (const auto* submenu = std::get_if<ipc::entry_kind::Submenu>(&definition.kind)) {
    for (const auto& child : submenu->children)
      if (auto valid = validate_context_menu_entry_definition(child, depth + 1); !valid) return valid;
    return {};
  }
  if (is_unusable_text(std::get<ipc::entry_kind::Command>(definition.kind).command))
    return std::unexpected(ContextMenuErrorCode::InvalidCommand);
  return {};
}

WinResult<void> write_context_menu_entry_definition(Registry& registry, const RegistryKey& key,
                                                    const ipc::ContextMenuEntryDefinition& definition) {
  if (auto done = write_context_menu_label(registry, key, definition.label); !done) return done;
  if (definition.icon) {
    if (auto done = registry.set_value(key, "Icon", platform::RegistryValue::string(*definition.icon)); !done)
      return done;
  }
  if (const auto* submenu = std::get_if<ipc::entry_kind::Submenu>(&definition.kind)) {
    if (auto done = registry.set_value(key, "SubCommands", platform::RegistryValue::string("")); !done) return done;
    auto shell = registry.create_key(key, "shell", reg::kKeyCreateSubKey);
    if (!shell) return std::unexpected(shell.error());
    for (std::size_t i = 0; i < submenu->children.size(); ++i) {
      auto child = registry.create_key(shell->key, new_context_menu_entry_key_name(i),
                                       reg::kKeyCreateSubKey | reg::kKeySetValue);
      if (!child) return std::unexpected(child.error());
      if (auto done = write_context_menu_entry_definition(registry, child->key, submenu->children[i]); !done)
        return done;
    }
    return {};
  }
  auto command = registry.create_key(key, "command", reg::kKeySetValue);
  if (!command) return std::unexpected(command.error());
  return registry.set_value(
      command->key, "", platform::RegistryValue::string(std::get<ipc::entry_kind::Command>(definition.kind).command));
}

WinResult<void> write_context_menu_label(Registry& registry, const RegistryKey& verb, std::string_view label) {
  return registry.set_value(verb, "MUIVerb", platform::RegistryValue::string(label));
}

std::string new_context_menu_entry_key_name(std::uint64_t index) {
  return fmt::format("VEXA.{:03}.{}", index, recording::new_uuid_v4());
}

std::optional<std::uint64_t> context_menu_entry_key_index(std::string_view name) {
  constexpr std::string_view kPrefix = "VEXA.";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(0, dot);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

WinResult<std::uint64_t> next_context_menu_entry_index(Registry& registry, const RegistryKey& container) {
  std::optional<std::uint64_t> largest;
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(container, i);
    if (!name) {
      if (name.error().code == win::kNoMoreItems) break;
      return std::unexpected(name.error());
    }
    if (auto index = context_menu_entry_key_index(*name); index && (!largest || *index > *largest)) largest = index;
  }
  // An index at the top of the range leaves nothing above it: the next name wraps like the count.
  return largest ? *largest + 1 : 0;
}

WinResult<std::optional<platform::RegistryValue>> query_registry_value_if_present(Registry& registry,
                                                                                  const RegistryKey& key,
                                                                                  std::string_view name) {
  auto value = registry.query_value(key, name);
  if (value) return std::optional<platform::RegistryValue>(std::move(*value));
  if (is_not_found(value.error())) return std::optional<platform::RegistryValue>();
  return std::unexpected(value.error());
}

WinResult<bool> registry_value_exists(Registry& registry, const RegistryKey& key, std::string_view name) {
  auto value = query_registry_value_if_present(registry, key, name);
  if (!value) return std::unexpected(value.error());
  return value->has_value();
}

WinResult<std::optional<std::string>> read_subkey_default_string(Registry& registry, const RegistryKey& key,
                                                                 std::string_view subkey) {
  auto sub = optimizer::open_key_if_exists(registry, key, subkey, reg::kKeyQueryValue);
  if (!sub) return std::unexpected(sub.error());
  if (!*sub) return std::optional<std::string>();
  auto text = platform::read_registry_text(registry, **sub, "");
  if (!text) {
    if (is_not_found(text.error())) return std::optional<std::string>(std::string());
    return std::unexpected(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace vexa::context_menu
