#include "src/commands/profile_commands.h"

#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "src/app/app.h"
#include "src/state/shared_state.h"

namespace vexa::app {

std::expected<void, std::string> export_debug_archive() {
  return std::unexpected(std::string("the diagnostics export is not available"));
}

namespace {

template <class T>
std::shared_ptr<T> state_or_reject(const shell::Invocation& inv, std::string_view field) {
  auto got = shell::state_arg<T>(inv, field);
  if (!got) {
    inv.reject(got.error());
    return nullptr;
  }
  return *got;
}

}  // namespace

bool is_profile_icon_name(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  if (!is_utf8(ext)) return false;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "png" || ext == "jpg" || ext == "jpeg";
}

std::expected<void, std::string> store_profile_icon(platform::FileSystem& files, const OptionDatabase& db,
                                                    std::string_view path) {
  if (!is_profile_icon_name(path)) return std::unexpected(std::string("invalid file type"));
  const platform::WinPath file(path);
  auto meta = files.metadata(file);
  if (!meta) return std::unexpected(std::string("failed to open file"));
  // The size is checked before reading so that a huge file is never loaded whole.
  if (meta->size > kProfileIconLimitBytes) return std::unexpected(std::string("file too large"));
  auto bytes = files.read_file(file);
  if (!bytes) return std::unexpected(std::string("failed to read file"));
  if (bytes->size() > kProfileIconLimitBytes) return std::unexpected(std::string("file too large"));
  const std::string_view stored(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!db.tree.insert(kProfileIconKey, stored)) return std::unexpected(std::string("failed to save icon"));
  return {};
}

void new_profile_icon_command(shell::Invocation inv) {
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  auto db = state_or_reject<OptionDatabase>(inv, "tree");
  if (!db) return;
  auto& app = services(*inv.shell);
  (void)app.runtime->spawn_blocking([inv = std::move(inv), files = app.platform.files, db, path = std::move(*path)] {
    auto stored = store_profile_icon(*files, *db, path);
    if (!stored) return inv.reject(stored.error());
    inv.resolve_null();
  });
}

void export_debug_info_command(shell::Invocation inv) {
  if (!state_or_reject<LastSystemSnapshot>(inv, "systemState") || !state_or_reject<OptionDatabase>(inv, "tree") ||
      !state_or_reject<ServiceRequestSender>(inv, "messageSender") ||
      !state_or_reject<ProcessSnapshotState>(inv, "processState"))
    return;
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  if (auto exported = export_debug_archive(); !exported) {
    log::warn(kTarget, "failed to export debug info: {}", exported.error());
    return inv.reject_value(json::Value(nullptr));
  }
  inv.resolve_null();
}

void generate_debug_log_for_support_command(shell::Invocation inv) {
  if (!state_or_reject<LastSystemSnapshot>(inv, "systemState") || !state_or_reject<OptionDatabase>(inv, "tree") ||
      !state_or_reject<ServiceRequestSender>(inv, "messageSender") ||
      !state_or_reject<ProcessSnapshotState>(inv, "processState") ||
      !state_or_reject<AttachmentStore>(inv, "attachmentStore"))
    return;
  // The sign-in state of the account area: nobody is signed in until it is built.
  inv.reject("not authenticated");
}

}  // namespace vexa::app
