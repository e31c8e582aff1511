#include "src/personalize/startup/packaged_tasks.h"

#include <set>

#include <pugixml.hpp>

#include "libs/platform/com.h"
#include "libs/platform/file_system.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/icons/windows/image_data_url.h"
#include "src/personalize/startup/manifest_xml.h"
#include "src/personalize/startup/startup_source.h"
#include "src/personalize/startup/version_info.h"

namespace vexa::app::personalize::startup {
namespace {

constexpr std::string_view kManifestFile = "AppxManifest.xml";
constexpr std::string_view kResourcePrefix = "ms-resource:";
constexpr std::uint64_t kMaxManifestBytes = 16ull * 1024 * 1024;

CustomizeError system_error(platform::WinError error) { return CustomizeError::system(win32_error_of(error)); }
CustomizeError parse_failure(const ManifestParseError& e) {
  return CustomizeError(diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, e.text));
}

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

// The task's display name resolved through the package's resources; the package's display name
// when there is none or it cannot be resolved.
std::string task_name(const platform::Platform& platform, const StartupTaskEntry& entry, const std::string& full_name,
                      const std::string& identity_name, const std::string& package_display_name) {
  if (!entry.display_name) return package_display_name;
  const std::string& shown = *entry.display_name;
  if (!shown.starts_with(kResourcePrefix)) return shown;
  const std::string r = shown.substr(kResourcePrefix.size());
  std::string address;
  if (r.starts_with("//"))
    address = std::string(kResourcePrefix) + r;
  else if (r.starts_with("/"))
    address = "ms-resource://" + identity_name + r;
  else if (r.find('/') != std::string::npos)
    address = "ms-resource://" + identity_name + "/" + r;
  else
    address = "ms-resource://" + identity_name + "/Resources/" + r;
  const std::string answer = resolve_indirect_string(platform, "@{" + full_name + "?" + address + "}");
  const std::string clean = trimmed(answer);
  if (answer.starts_with("@") || clean.empty()) return package_display_name;
  return clean;
}

}  // namespace

std::expected<std::vector<StartupTaskEntry>, ManifestParseError> parse_startup_tasks(std::string_view manifest) {
  pugi::xml_document doc;
  if (auto parsed = parse_manifest_document(doc, manifest); !parsed)
    return std::unexpected(ManifestParseError{parsed.error()});
  struct Walker : pugi::xml_tree_walker {
    std::vector<StartupTaskEntry> entries;
    std::set<std::string> seen;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element || manifest_local_name(node.name()) != "StartupTask") return true;
      const std::string id = trimmed(manifest_attribute(node, "TaskId").value());
      if (id.empty() || !seen.insert(id).second) return true;
      StartupTaskEntry entry;
      entry.task_id = id;
      if (auto exe = manifest_attribute(node.parent(), "Executable")) {
        entry.executable = exe.value();
      } else {
        for (auto up = node; up; up = up.parent()) {
          if (up.type() == pugi::node_element && manifest_local_name(up.name()) == "Application") {
            if (auto app_exe = manifest_attribute(up, "Executable")) entry.executable = app_exe.value();
            break;
          }
        }
      }
      entry.enabled = platform::iequals(trimmed(manifest_attribute(node, "Enabled").value()), "true");
      if (std::string name = trimmed(manifest_attribute(node, "DisplayName").value()); !name.empty())
        entry.display_name = std::move(name);
      entries.push_back(std::move(entry));
      return true;
    }
  } walker;
  doc.traverse(walker);
  return std::move(walker.entries);
}

std::expected<std::variant<SkippedPackage, PackageManifest>, platform::WinError> read_package_manifest(
    const platform::Platform& platform, const platform::PackageRef& package) {
  auto& packages = *platform.packages;
  auto framework = packages.is_framework(package);
  if (!framework) return std::unexpected(win32_error_of(framework.error()));
  if (*framework) return SkippedPackage{};
  auto resource = packages.is_resource_package(package);
  if (!resource) return std::unexpected(win32_error_of(resource.error()));
  if (*resource) return SkippedPackage{};
  auto folder = packages.installed_location(package);
  if (!folder) return std::unexpected(win32_error_of(folder.error()));
  auto bytes = platform.files->read_file_bounded(platform::WinPath(*folder).join(kManifestFile), kMaxManifestBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size_at_open > kMaxManifestBytes || !is_utf8(bytes->bytes))
    return std::unexpected(platform::WinError{platform::win::kInvalidData});
  return PackageManifest{*folder, std::string(bytes->bytes.begin(), bytes->bytes.end()), package};
}

std::string packaged_state_key(std::string_view family, std::string_view task_id) {
  return std::string(kSystemAppDataKey) + "\\" + std::string(family) + "\\" + std::string(task_id);
}

std::expected<std::uint32_t, optimizer::RegistryError> read_packaged_startup_state(platform::Registry& registry,
                                                                                   std::string_view key_path,
                                                                                   bool manifest_enabled) {
  using optimizer::RegistryError;
  using optimizer::RegistryOperation;
  const std::uint32_t fallback = manifest_enabled ? 2 : 0;
  auto key = optimizer::open_key_if_exists(registry, hive_key(Hive::CurrentUser), key_path, platform::reg::kKeyRead);
  if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, key_path, std::nullopt, key.error()));
  if (!*key) return fallback;
  auto value = optimizer::query_registry_value(registry, **key, "State");
  if (!value) {
    if (diagnostics::io_error_kind_of(value.error().code) == diagnostics::IoErrorKind::NotFound) return fallback;
    return std::unexpected(RegistryError::from(RegistryOperation::Read, key_path, "State", value.error()));
  }
  const auto& b = value->bytes;
  std::uint32_t number = 0;
  if (value->type == platform::reg::kDword || value->type == platform::reg::kDwordBigEndian) {
    if (b.size() != 4)
      return std::unexpected(RegistryError::from(RegistryOperation::Read, key_path, "State",
                                                 platform::WinError{platform::win::kInvalidData}));
    number =
        value->type == platform::reg::kDword
            ? (std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24)
            : (std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24);
  } else {
    return std::unexpected(RegistryError::from(RegistryOperation::Read, key_path, "State",
                                               platform::WinError{platform::win::kBadFileType}));
  }
  return number <= 4 ? number : 0;
}

optimizer::RegistryResult write_user_dword(platform::Registry& registry, std::string_view key_path,
                                           std::string_view name, std::uint32_t value) {
  using optimizer::RegistryError;
  using optimizer::RegistryOperation;
  auto key = optimizer::create_registry_key(registry, hive_key(Hive::CurrentUser), key_path, platform::reg::kKeyWrite);
  if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, key_path, name, key.error()));
  if (auto written = registry.set_value(key->key, name, platform::RegistryValue::dword(value)); !written)
    return std::unexpected(RegistryError::from(RegistryOperation::Write, key_path, name, written.error()));
  return {};
}

std::uint32_t unix_seconds_of(platform::FileTime now) {
  if (now < platform::kUnixEpochAsFileTime) return 0;
  const std::uint64_t seconds = (now - platform::kUnixEpochAsFileTime) / 10'000'000ull;
  return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
}

optimizer::RegistryResult write_packaged_startup_state(platform::Registry& registry, std::string_view key_path,
                                                       bool enabled, platform::FileTime now) {
  if (auto state = write_user_dword(registry, key_path, "State", enabled ? 2 : 1); !state) return state;
  if (enabled) return write_user_dword(registry, key_path, "UserEnabledStartupOnce", 1);
  return write_user_dword(registry, key_path, "LastDisabledTime", unix_seconds_of(now));
}

std::expected<void, CustomizeError> set_packaged_startup_task_enabled(const platform::Platform& platform,
                                                                      std::string_view family, std::string_view task_id,
                                                                      bool enabled, platform::FileTime now) {
  if (auto com = platform.com->initialize(platform::ComApartment::MultiThreaded); !com)
    return std::unexpected(system_error(com.error()));
  std::optional<bool> manifest_default;
  std::optional<CustomizeError> failure;
  {
    auto packages = platform.packages->find_packages_for_user_and_family("", family);
    if (!packages) {
      failure = system_error(packages.error());
    } else {
      for (const auto& package : *packages) {
        auto manifest = read_package_manifest(platform, package);
        if (!manifest) {
          failure = system_error(manifest.error());
          break;
        }
        const auto* read = std::get_if<PackageManifest>(&*manifest);
        if (read == nullptr) continue;
        auto tasks = parse_startup_tasks(read->text);
        if (!tasks) {
          failure = parse_failure(tasks.error());
          break;
        }
        for (const auto& task : *tasks) {
          if (task.task_id == task_id) {
            manifest_default = task.enabled;
            break;
          }
        }
        if (manifest_default) break;
      }
    }
  }
  platform.com->uninitialize();
  if (failure) return std::unexpected(std::move(*failure));
  if (!manifest_default) return std::unexpected(CustomizeError(CustomizeFault::UnknownStartupItem));

  const std::string key = packaged_state_key(family, task_id);
  auto state = read_packaged_startup_state(*platform.registry, key, *manifest_default);
  if (!state) return std::unexpected(CustomizeError(std::move(state.error())));
  if (*state == 3 || *state == 4) return std::unexpected(CustomizeError(CustomizeFault::PolicyStillApplies));
  if (auto written = write_packaged_startup_state(*platform.registry, key, enabled, now); !written)
    return std::unexpected(CustomizeError(std::move(written.error())));
  return {};
}

void collect_packaged_startup_items(const platform::Platform& platform, contract::StartupItemsStatus& status) {
  constexpr std::string_view kSource = "packaged";
  if (!platform.com || !platform.packages) {
    record_startup_diagnostic(status, kSource,
                              CustomizeError::system(platform::WinError{platform::win::kNotSupported}));
    return;
  }
  if (auto com = platform.com->initialize(platform::ComApartment::MultiThreaded); !com) {
    record_startup_diagnostic(status, kSource, system_error(com.error()));
    return;
  }
  auto& packages = *platform.packages;
  auto listed = packages.find_packages_for_user("");
  if (!listed) {
    record_startup_diagnostic(status, kSource, system_error(listed.error()));
    platform.com->uninitialize();
    return;
  }
  std::vector<contract::StartupItem> items;
  std::vector<CustomizeError> failures;
  for (const auto& package : *listed) {
    auto manifest = read_package_manifest(platform, package);
    if (!manifest) {
      failures.push_back(system_error(manifest.error()));
      continue;
    }
    const auto* read = std::get_if<PackageManifest>(&*manifest);
    if (read == nullptr) continue;
    auto family = packages.family_name(package);
    if (!family) {
      failures.push_back(system_error(family.error()));
      continue;
    }
    auto tasks = parse_startup_tasks(read->text);
    if (!tasks) {
      failures.push_back(parse_failure(tasks.error()));
      continue;
    }
    for (const auto& task : *tasks) {
      auto state =
          read_packaged_startup_state(*platform.registry, packaged_state_key(*family, task.task_id), task.enabled);
      if (!state) {
        failures.emplace_back(std::move(state.error()));
        continue;
      }
      auto full_name = packages.full_name(package);
      if (!full_name) {
        failures.push_back(system_error(full_name.error()));
        continue;
      }
      auto identity = packages.identity_name(package);
      if (!identity) {
        failures.push_back(system_error(identity.error()));
        continue;
      }
      std::string package_display = *identity;
      if (auto shown = packages.display_name(package)) {
        if (std::string clean = trimmed(*shown); !clean.empty()) package_display = std::move(clean);
      }
      contract::StartupItem item;
      item.id = std::string(kSource) + ":" + *family + "!" + task.task_id;
      item.name = task_name(platform, task, *full_name, *identity, package_display);
      if (auto publisher = packages.publisher_display_name(package)) {
        if (std::string clean = trimmed(*publisher); !clean.empty()) item.publisher = std::move(clean);
      }
      if (auto logo = manifest_logo(read->text)) {
        if (auto file = resolve_package_asset(platform, read->install_folder, *logo); file && platform.images)
          item.icon = icons::image_file_to_data_url(*platform.files, *platform.images, file->text());
      }
      item.command = std::nullopt;
      item.location = *full_name;
      if (task.executable) item.target = platform::WinPath(read->install_folder).join(*task.executable).text();
      item.scope = contract::StartupScope::CurrentUser;
      item.kind = contract::StartupItemKind::Packaged;
      item.enabled = *state == 2 || *state == 4;
      item.target_exists = true;
      item.policy_locked = *state == 3 || *state == 4;
      items.push_back(std::move(item));
    }
  }
  platform.com->uninitialize();
  for (auto& item : items) status.items.push_back(std::move(item));
  for (auto& failure : failures) record_startup_diagnostic(status, kSource, std::move(failure));
}

}  // namespace vexa::app::personalize::startup
