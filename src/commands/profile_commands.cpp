#include "src/commands/profile_commands.h"

#include <optional>

#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/debug_export/debug_export.h"
#include "src/state/shared_state.h"

namespace vexa::app {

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

// The diagnostics archive's sources from the shared state; nullopt once `inv` was rejected for a
// missing one.
std::optional<debug_export::DebugExportSources> debug_export_sources_or_reject(const shell::Invocation& inv) {
  auto system = state_or_reject<LastSystemSnapshot>(inv, "systemState");
  if (!system) return std::nullopt;
  auto tree = state_or_reject<OptionDatabase>(inv, "tree");
  if (!tree) return std::nullopt;
  auto sender = state_or_reject<ServiceRequestSender>(inv, "messageSender");
  if (!sender) return std::nullopt;
  auto processes = state_or_reject<ProcessSnapshotState>(inv, "processState");
  if (!processes) return std::nullopt;
  return debug_export::DebugExportSources{std::move(tree), std::move(system), std::move(sender), std::move(processes)};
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
  auto sources = debug_export_sources_or_reject(inv);
  if (!sources) return;
  auto path = shell::arg<std::string>(inv, "path");
  if (!path) return inv.reject(path.error());
  shell::Shell& shell = *inv.shell;
  (void)services(shell).runtime->spawn([](shell::Shell& sh, shell::Invocation i, std::string target,
                                          debug_export::DebugExportSources s) -> asio::awaitable<void> {
    auto exported = co_await debug_export::export_debug_archive(sh, platform::WinPath(target), std::move(s));
    if (!exported) {
      log::warn(kTarget, "failed to export debug info: {}", exported.error());
      co_return i.reject(exported.error());
    }
    i.resolve_null();
  }(shell, std::move(inv), std::move(*path), std::move(*sources)));
}

asio::awaitable<std::expected<json::Value, std::string>> generate_debug_log_for_support(
    shell::Shell& shell, const auth::AuthContext& account, debug_export::DebugExportSources sources,
    std::shared_ptr<AttachmentStore> store) {
  constexpr std::string_view kNotAuthenticated = "not authenticated";
  auto snapshot = co_await auth::read_auth_session(account);
  if (!snapshot) co_return std::unexpected(std::string(kNotAuthenticated));
  auto exported = co_await debug_export::export_debug_archive(shell, std::nullopt, std::move(sources));
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  if (!*exported) {
    log::warn(kTarget, "[debug-log-for-support]: No buffer present");
    co_return std::unexpected(std::string("buffer missing"));
  }
  if (auto same = co_await auth::await_auth_state(account, *snapshot); !same)
    co_return std::unexpected(std::string(kNotAuthenticated));
  auto id = store->store_attachment(std::move(**exported), std::string(kDebugLogFileName),
                                    std::string(kDebugLogMimeType), snapshot->sub);
  if (!id) co_return std::unexpected(std::move(id.error()));
  json::Value out = json::Value::object();
  out["id"] = *id;
  out["filename"] = kDebugLogFileName;
  out["mime_type"] = kDebugLogMimeType;
  co_return out;
}

void generate_debug_log_for_support_command(shell::Invocation inv) {
  auto sources = debug_export_sources_or_reject(inv);
  if (!sources) return;
  auto store = state_or_reject<AttachmentStore>(inv, "attachmentStore");
  if (!store) return;
  // The account area's context, registered by the setup; held by the task that reads it.
  auto account = state_or_reject<auth::AuthContext>(inv, "account");
  if (!account) return;
  shell::Shell& shell = *inv.shell;
  (void)services(shell).runtime->spawn([](shell::Shell& sh, shell::Invocation i, std::shared_ptr<auth::AuthContext> a,
                                          debug_export::DebugExportSources s,
                                          std::shared_ptr<AttachmentStore> st) -> asio::awaitable<void> {
    auto stored = co_await generate_debug_log_for_support(sh, *a, std::move(s), std::move(st));
    if (!stored) co_return i.reject(stored.error());
    i.resolve(*stored);
  }(shell, std::move(inv), std::move(account), std::move(*sources), std::move(store)));
}

}  // namespace vexa::app
