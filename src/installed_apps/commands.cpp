/*
 * Turns a front-end invocation into an answer: the dispatch finds the command in kCommands, checks
 * that the shared context holds what it needs, and starts it, in most cases as a coroutine on the
 * runtime. The list commands take records from the catalogue, some narrow them with the plain
 * functions further down (choose_default_apps, search_apps, project_installed_games), and those
 * that show icons add them on a blocking thread before the JSON is rendered. Arguments are parsed
 * and refused before a task is spawned. CommandContext moves by value into the coroutine, so what
 * it points at stays alive across each suspension.
 */
#include "src/installed_apps/commands.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "common/text/process_key.h"
#include "libs/json/writer.h"
#include "libs/platform/dialogs.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/white_space.h"
#include "src/app/command_group.h"
#include "src/auth/account_api/games_registry_wait.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/installed_apps/classify/classify.h"
#include "src/installed_apps/icon_attachment.h"
#include "src/installed_apps/launcher_metadata.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"

namespace vexa::app::installed_apps {
namespace {

using contract::SplitTunnelApp;
constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";
// Passed to load_catalog by each body that calls it, so a load started by a search or by the games
// list carries this name too.
constexpr std::string_view kCatalogCaller = "get_installed_apps";
constexpr std::uint64_t kDefaultAppsLimit = 40;
constexpr std::uint64_t kSearchLimit = 50;
// Thirty days: 30 x 86,400 seconds.
constexpr std::uint64_t kRecentInstallSecs = 2'592'000;

icons::IconServices icon_services(const AppServices& app) {
  return icons::IconServices{app.platform.shell_icons, app.platform.com, app.platform.images};
}

std::string render(const std::vector<SplitTunnelApp>& apps) {
  json::Writer w;
  contract::write_split_tunnel_apps(w, apps);
  return std::move(w).take();
}

// Everything a command body needs, taken before it starts: the invocation and the area's context
// (held, so that a running command never outlives what it works on), with its members unpacked.
struct CommandContext {
  shell::Invocation inv;
  std::shared_ptr<const InstalledAppsContext> area;
  // Not owned here: `area` keeps the AppServices alive, so this pointer must not be used after the
  // context is gone.
  AppServices* app;
  std::shared_ptr<InstalledAppsCatalog> catalog;
  // Null for commands registered with Needs::Catalog; their bodies must not touch it.
  std::shared_ptr<OptionDatabase> db;
};

// Takes the context by reference, which holds only because the calling coroutine owns it and
// awaits this one to the end. A failed extraction task costs the icons, not the answer.
asio::awaitable<std::vector<SplitTunnelApp>> attach_app_icons(const CommandContext& c, std::vector<SplitTunnelApp> apps,
                                                              std::string_view context) {
  // The worker gets its own copy of the list. The original stays in this coroutine, because it is
  // what is returned if the task fails. The lambda is mutable so that it can move its copy on into
  // attach_icons.
  auto task =
      c.app->runtime->spawn_blocking([tree = c.db->tree, services = icon_services(*c.app), copy = apps]() mutable {
        return attach_icons(tree, services, std::move(copy));
      });
  auto done = co_await task.join();
  if (!done) {
    log::warn(kCommandsTarget, "{}: icon extraction task failed, returning apps without icons: {}", context,
              done.error().text);
    co_return apps;
  }
  co_return std::move(*done);
}

// Prefers the list already in memory and goes through load_catalog only when there is no snapshot.
// The default and search commands use this, while get_installed_apps asks load_catalog directly.
asio::awaitable<std::vector<SplitTunnelApp>> common_source(const CommandContext& c) {
  if (auto memory = c.catalog->memory_cache_snapshot()) co_return std::move(*memory);
  std::string caller(kCatalogCaller);
  auto apps = co_await c.catalog->load_catalog(c.db->database, std::move(caller));
  co_return apps;
}

asio::awaitable<void> get_installed_apps(CommandContext c) {
  std::string caller(kCatalogCaller);
  auto apps = co_await c.catalog->load_catalog(c.db->database, std::move(caller));
  c.inv.responder.resolve_rendered(render(apps));
}

asio::awaitable<void> get_default_apps(CommandContext c, std::uint64_t limit) {
  auto apps = co_await common_source(c);
  // The selection comes before the icons, so that icons are extracted for at most `limit` records
  // and not for the whole catalogue.
  auto chosen = choose_default_apps(apps, limit, unix_now(*c.catalog->setup().clock));
  auto with_icons = co_await attach_app_icons(c, std::move(chosen), c.inv.command);
  c.inv.responder.resolve_rendered(render(with_icons));
}

asio::awaitable<void> search_installed_apps(CommandContext c, std::string query, std::uint64_t limit,
                                            std::vector<std::string> categories) {
  auto apps = co_await common_source(c);
  auto found = search_apps(apps, query, limit, categories);
  auto with_icons = co_await attach_app_icons(c, std::move(found), c.inv.command);
  c.inv.responder.resolve_rendered(render(with_icons));
}

asio::awaitable<void> get_installed_games(CommandContext c) {
  // A reference into the context that `c` holds, so it stays valid across the awaits below.
  const auto& games = c.area->available_games;
  bool empty = false;
  {
    // The lock lives only in this block. A std::mutex must not be held over a co_await, since the
    // coroutine may resume on another thread, which could not unlock it.
    std::lock_guard lock(games->mu);
    empty = games->games.empty();
  }
  // The wait is worth its time only when the registry has nothing yet, and possible only when the
  // ready signal exists. Its result is ignored on purpose: if the registry is still empty
  // afterwards, the projection simply yields an empty list.
  if (empty) {
    if (const auto& ready = c.area->games_registry_ready)
      (void)co_await auth::wait_for_games_registry(auth::kInstalledGamesRegistryWait, *games, *ready,
                                                   *c.catalog->setup().clock);
  }
  std::string caller(kCatalogCaller);
  auto apps = co_await c.catalog->load_catalog(c.db->database, std::move(caller));
  json::Value registry;
  {
    // Read again after the wait and the load, to pick up games that arrived meanwhile. The copy
    // lets the projection run without the lock.
    std::lock_guard lock(games->mu);
    registry = games->games;
  }
  auto projected = project_installed_games(std::move(apps), registry);
  log::debug(kCommandsTarget, "get_installed_games: found {} games out of installed apps", projected.size());
  auto with_icons = co_await attach_app_icons(c, std::move(projected), c.inv.command);
  c.inv.responder.resolve_rendered(render(with_icons));
}

asio::awaitable<void> extract_all_icons(CommandContext c) {
  auto memory = c.catalog->memory_cache_snapshot();
  // No snapshot and an empty snapshot get the same answer, and neither starts a load.
  if (!memory || memory->empty()) {
    c.inv.responder.resolve_rendered("[]");
    co_return;
  }
  log::info(kCommandsTarget, "extract_all_icons: extracting icons for {} apps", memory->size());
  auto with_icons = co_await attach_app_icons(c, std::move(*memory), c.inv.command);
  c.inv.responder.resolve_rendered(render(with_icons));
}

asio::awaitable<void> refresh_cache(CommandContext c) {
  auto apps = co_await c.catalog->refresh_installed_apps_cache(c.db->database);
  c.inv.responder.resolve_rendered(render(apps));
}

asio::awaitable<void> cache_stats(CommandContext c) {
  auto stats = co_await c.catalog->cache_stats(c.db->database);
  c.inv.resolve(cache_stats_json(stats));
}

// The picker's checks on the chosen path; the error text, or nothing when it passes.
std::optional<std::string_view> refused_choice(platform::FileSystem& files, std::string_view text) {
  // The text rule comes first, so that a path of the wrong form is refused before the file system
  // is asked about it.
  if (!is_local_drive_path(text)) return "split_tunnel_local_drive_required";
  const platform::WinPath path{std::string(text)};
  if (!files.metadata(path)) return "File does not exist";
  // Compared in lower case, so "Setup.EXE" passes.
  if (unicode_lower(file_extension_text(path)) != "exe")
    return "Invalid file type. Please select an executable (.exe) file.";
  // The file name alone decides, whatever directory the file is in.
  if (unicode_lower(path.file_name()) == "vexa_service.exe") return "vexa_service";
  return std::nullopt;
}

asio::awaitable<void> select_exe_file(CommandContext c) {
  platform::FileDialogRequest request;
  request.title = "Select Application";
  request.filters.push_back(platform::FileFilter{"Executable Files", {"exe"}});
  // The dialog blocks until the user is done, so it runs on a blocking thread and not on the
  // executor that drives the coroutines.
  auto pick = c.app->runtime->spawn_blocking(
      [dialogs = c.app->platform.dialogs, request] { return dialogs->pick_open(request); });
  auto picked = co_await pick.join();
  // Four layers are peeled in order: the task failed, the dialog failed, the user chose nothing,
  // the list of paths is empty. Each ends in null for the front-end; only the dialog failure is
  // logged. The order matters, because each test dereferences what the one before has established.
  if (!picked || !*picked || !**picked || (**picked)->empty()) {
    if (picked && !*picked)
      log::warn(kCommandsTarget, "select_exe_file: the file dialog failed: {}",
                platform::windows_error_text(picked->error()));
    c.inv.resolve_null();
    co_return;
  }
  const std::string full_path = (**picked)->front();
  if (full_path.find("://") != std::string::npos) {
    c.inv.reject("Invalid file path");
    co_return;
  }
  if (auto refused = refused_choice(*c.app->platform.files, full_path)) {
    c.inv.reject(*refused);
    co_return;
  }
  // Builds a record for the answer only; nothing here adds it to the catalogue.
  SplitTunnelApp app;
  app.name = file_stem_text(platform::WinPath(full_path)).value_or("Unknown");
  app.full_path = full_path;
  app.active = true;
  app.category = "user_installed";
  auto extraction = icons::extract_icon_blocking(c.app->runtime->blocking_pool(), icon_services(*c.app), full_path);
  auto icon = co_await extraction.join();
  // A missing icon does not fail the command: the entry is answered without one.
  if (!icon)
    log::warn(kCommandsTarget, "select_exe_file: icon extraction task failed: {}", icon.error().text);
  else
    app.icon = std::move(*icon);
  log::info(kCommandsTarget, "select_exe_file: user selected executable: name={}, path={}", app.name, app.full_path);
  json::Writer w;
  contract::write_split_tunnel_app(w, app);
  c.inv.responder.resolve_rendered(std::move(w).take());
}

// --- Installed games projection -------------------------------------------------------------------

constexpr std::array<std::string_view, 5> kTagNames = {"DX11", "DX12", "Steam", "Epic", "GOG"};
using Tags = std::array<bool, 5>;

// Changes only A to Z and leaves other bytes alone, so UTF-8 sequences stay intact and the length
// is unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Marks what the path hints at, in the order of kTagNames: position k here must mean kTagNames[k].
// The DX tags look only at the last two path pieces, the store tags at the whole path.
// "D:\Steam\Foo\dx12\foo.exe" gives DX12 and Steam; "D:\dx12\Foo\bin\foo.exe" gives neither.
// Matches are substrings, not whole folder names.
Tags path_tags(std::string_view path) {
  const std::string lower = ascii_lower(path);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed as well. Even an empty path yields
  // one empty piece, which makes pieces[n - 1] below valid.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    if (i == lower.size() || lower[i] == '\\' || lower[i] == '/') {
      pieces.push_back(std::string_view(lower).substr(start, i - start));
      start = i + 1;
    }
  }
  auto last_two_contain = [&](std::string_view needle) {
    const std::size_t n = pieces.size();
    return pieces[n - 1].find(needle) != std::string_view::npos ||
           (n >= 2 && pieces[n - 2].find(needle) != std::string_view::npos);
  };
  return Tags{last_two_contain("dx11"), last_two_contain("dx12"), lower.find("steam") != std::string::npos,
              lower.find("epic") != std::string::npos, lower.find("gog") != std::string::npos};
}

// Clearing bit 0x20 turns an ASCII letter into upper case: 'd' (0x64) becomes 'D' (0x44), giving
// "D:". A path that does not begin with a letter gets "?", which counts as a drive of its own when
// installations are compared.
std::string drive_label(std::string_view path) {
  if (!path.empty() && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
    return std::string(1, static_cast<char>(path[0] & ~0x20)) + ":";
  return "?";
}

std::size_t separator_count(std::string_view path) {
  return static_cast<std::size_t>(
      std::count_if(path.begin(), path.end(), [](char ch) { return ch == '\\' || ch == '/'; }));
}

// Quotes a path for the log and escapes backslashes and quotes, so C:\a is written as "C:\\a".
std::string quote_path(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

std::shared_ptr<InstalledAppsCatalog> make_desktop_catalog(const AppServices& app) {
  CatalogSetup setup;
  setup.platform = app.platform;
  setup.executor = app.runtime->executor();
  // An aliasing pointer: it points at the pool inside the runtime but shares ownership of the
  // runtime itself, so the pool cannot disappear while the catalogue holds it.
  setup.blocking = std::shared_ptr<runtime::BlockingPool>(app.runtime, &app.runtime->blocking_pool());
  setup.provider_pool = std::make_shared<runtime::BlockingPool>(runtime::BlockingPoolOptions{.name = "app-scan"});
  // The services are captured by value, so the callback does not depend on the `app` reference
  // after this function returns.
  setup.extract_icon = [services = icon_services(app)](const platform::WinPath& path) {
    return icons::extract_jumbo_icon(services, path.text());
  };
  return std::make_shared<InstalledAppsCatalog>(std::move(setup));
}

namespace {

template <asio::awaitable<void> (*Task)(CommandContext)>
void start_task(CommandContext c) {
  // Copied out before the context is moved into the coroutine.
  auto* app = c.app;
  (void)app->runtime->spawn(Task(std::move(c)));
}

// An absent limit takes the default; one that cannot be read rejects the invocation here, and no
// task is started.
void start_default_apps(CommandContext c) {
  auto limit = shell::optional_arg<std::uint64_t>(c.inv, "limit");
  if (!limit) return c.inv.reject(limit.error());
  auto* app = c.app;
  (void)app->runtime->spawn(get_default_apps(std::move(c), limit->value_or(kDefaultAppsLimit)));
}

void start_search(CommandContext c) {
  auto query = shell::arg<std::string>(c.inv, "query");
  auto limit = shell::optional_arg<std::uint64_t>(c.inv, "limit");
  auto categories = shell::optional_arg<std::vector<std::string>>(c.inv, "categories");
  // Gathers the errors in a fixed order, so when several arguments are bad the first of query,
  // limit and categories is the one reported. The pointers refer to the locals above and are used
  // only inside the loop.
  for (const std::string* error : {query ? nullptr : &query.error(), limit ? nullptr : &limit.error(),
                                   categories ? nullptr : &categories.error()}) {
    if (error != nullptr) return c.inv.reject(*error);
  }
  auto* app = c.app;
  (void)app->runtime->spawn(search_installed_apps(std::move(c), std::move(*query), limit->value_or(kSearchLimit),
                                                  categories->value_or(std::vector<std::string>{})));
}

// Answers directly, without a coroutine, as there is nothing to wait for.
void answer_scan_diagnostics(shell::Invocation& inv, InstalledAppsCatalog& catalog) {
  auto last = catalog.last_scan_diagnostics();
  if (!last)
    inv.resolve_null();
  else
    inv.resolve(scan_diagnostics_json(*last));
}

// What a command needs of the area's context before it starts: the catalogue always; most also the
// option tree; the games list for one.
enum class Needs : std::uint8_t { Catalog, Tree, TreeAndGames };

using Area = std::shared_ptr<const InstalledAppsContext>;

template <void (*Start)(CommandContext), Needs N>
void started(shell::Invocation inv, const Area& area) {
  AppServices* app = area->app.get();
  // A command that declares only Needs::Catalog gets no option database even when the context has
  // one. The declaration thus governs both the check in the dispatch and what the body receives.
  auto db = N == Needs::Catalog ? nullptr : area->options;
  Start(CommandContext{std::move(inv), area, app, area->catalog, std::move(db)});
}

// A command answered from the catalogue alone.
template <void (*Answer)(shell::Invocation&, InstalledAppsCatalog&)>
void from_catalog(shell::Invocation inv, const Area& area) {
  Answer(inv, *area->catalog);
}

// One command: what it needs before it starts, and how it starts.
struct InstalledAppsCommand {
  std::string_view name;
  // Takes ownership of the invocation and must see to it that it is answered.
  void (*start)(shell::Invocation, const Area&);
  Needs needs;
};

template <void (*Start)(CommandContext), Needs N = Needs::Tree>
constexpr InstalledAppsCommand task(std::string_view name) {
  // The same N goes into the start function and the table row, so what the dispatch checks and
  // what started() unpacks cannot drift apart. A row written by hand has to keep the two in step
  // itself.
  return {name, started<Start, N>, N};
}

// The array size is part of the type, so a new command needs the count raised with its row. A
// count larger than the number of rows would leave entries with an empty name and a null start
// function.
constexpr std::array<InstalledAppsCommand, 9> kCommands = {{
    task<start_task<get_installed_apps>>("get_installed_apps"),
    task<start_task<get_installed_games>, Needs::TreeAndGames>("get_installed_games"),
    task<start_search>("search_installed_apps"),
    task<start_default_apps>("get_default_apps"),
    task<start_task<refresh_cache>>("refresh_installed_apps_cache"),
    task<start_task<extract_all_icons>>("extract_all_icons"),
    task<start_task<cache_stats>>("get_installed_apps_cache_stats"),
    {"get_installed_apps_scan_diagnostics", from_catalog<answer_scan_diagnostics>, Needs::Catalog},
    task<start_task<select_exe_file>, Needs::Catalog>("select_exe_file"),
}};

// The name of the group's state: the refusal of an invocation that cannot take it names it.
constexpr std::string_view kContextField = "catalog";

}  // namespace

std::span<const std::string_view> installed_apps_command_names() { return names_of<kCommands>(); }

bool dispatch_installed_apps_command(shell::Invocation inv) {
  // The group's one look-up: every body below works on the context handed to it.
  return dispatch_group(
      kCommands, kContextField, std::move(inv),
      [](const InstalledAppsCommand& command, const shell::Invocation& i) -> std::expected<Area, std::string> {
        auto found = shell::state_arg<InstalledAppsContext>(i, kContextField);
        // A context without a catalogue is refused just like a context that is not there.
        if (!found || !(*found)->catalog) return std::unexpected(shell::missing_state_text(i, kContextField));
        // The checks follow the order catalog, tree, availableGames, and the first one missing is
        // named in the refusal. Bodies rely on this and dereference these members without testing
        // them again.
        if (command.needs != Needs::Catalog && !(*found)->options)
          return std::unexpected(shell::missing_state_text(i, "tree"));
        if (command.needs == Needs::TreeAndGames && !(*found)->available_games)
          return std::unexpected(shell::missing_state_text(i, "availableGames"));
        return std::move(*found);
      });
}

// Fills the selection in passes of falling priority, keeping catalogue order within each pass. The
// passes share `chosen` and `paths`, so a record taken early is not taken again later. A limit of
// 0 gives an empty list.
std::vector<SplitTunnelApp> choose_default_apps(const std::vector<SplitTunnelApp>& apps, std::uint64_t limit,
                                                std::uint64_t now_unix) {
  std::vector<SplitTunnelApp> chosen;
  std::unordered_set<std::string> paths;
  // Guards the unsigned subtraction, which would wrap round for a small clock value. With now =
  // 1,700,000,000 the bound is 1,697,408,000; with now = 1,000 it is 0 and any dated record counts
  // as recent.
  const std::uint64_t recent_from = now_unix > kRecentInstallSecs ? now_unix - kRecentInstallSecs : 0;
  auto pass = [&](auto&& wanted) {
    for (const auto& app : apps) {
      if (chosen.size() >= limit) return;
      if (!wanted(app)) continue;
      // Paths that differ only in case count as one application. The insert comes after the
      // `wanted` test, so a record this pass does not want does not block its path for a later
      // pass.
      if (!paths.insert(unicode_lower(app.full_path)).second) continue;
      chosen.push_back(app);
    }
  };
  pass([](const SplitTunnelApp& a) { return a.category == "game"; });
  // A record without an install date is not recent; it can still come in through the two passes
  // below.
  pass([&](const SplitTunnelApp& a) { return a.install_date && *a.install_date >= recent_from; });
  pass([](const SplitTunnelApp& a) { return a.category == "user_installed"; });
  pass([](const SplitTunnelApp&) { return true; });
  return chosen;
}

std::optional<SplitTunnelApp> next_matching_app(std::span<const SplitTunnelApp>::iterator& cursor,
                                                std::span<const SplitTunnelApp>::iterator end, std::string_view query) {
  while (cursor != end) {
    // Steps forward before testing, so that after a match the next call resumes behind the
    // returned record. Otherwise the loop in search_apps would find the same record for ever.
    const SplitTunnelApp& app = *cursor++;
    if (unicode_lower(app.name).find(query) != std::string::npos ||
        unicode_lower(app.full_path).find(query) != std::string::npos)
      return app;
  }
  return std::nullopt;
}

// Filters by category, then by text, and cuts to the limit last, so the limit counts matches and
// not records looked at. Results keep catalogue order; there is no ranking.
std::vector<SplitTunnelApp> search_apps(const std::vector<SplitTunnelApp>& apps, std::string_view query,
                                        std::uint64_t limit, const std::vector<std::string>& categories) {
  std::vector<SplitTunnelApp> kept;
  for (const auto& app : apps) {
    // An empty list means no category filter. With a filter, names must match exactly, case
    // included, and a record without a category is left out.
    if (!categories.empty() &&
        (!app.category || std::find(categories.begin(), categories.end(), *app.category) == categories.end()))
      continue;
    kept.push_back(app);
  }
  const std::string_view trimmed = text::trim_white_space(query);
  // A query of nothing but white space skips the text search and returns what the category filter
  // kept, up to the limit.
  if (!trimmed.empty()) {
    const std::string lowered = unicode_lower(trimmed);
    std::vector<SplitTunnelApp> matching;
    matching.reserve(4);
    // A view into `kept`, which therefore must not change until the loop is done; it is replaced
    // only afterwards.
    std::span<const SplitTunnelApp> all(kept);
    auto cursor = all.begin();
    while (auto next = next_matching_app(cursor, all.end(), lowered)) matching.push_back(std::move(*next));
    kept = std::move(matching);
  }
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

// Decides from the text alone, without touching the disk. "C:\x" is the shortest form accepted.
// "\\server\share\a.exe" fails because it does not begin with a letter, and "C:\Games\" because it
// ends in a separator and so names no file.
bool is_local_drive_path(std::string_view text) {
  if (text.size() < 4) return false;
  std::string_view examined = text;
  // Windows does not turn forward slashes into backslashes after this prefix, so they are refused
  // here. The length is checked again because the remainder may be too short for the indexing
  // below.
  if (text.starts_with("\\\\?\\")) {
    examined = text.substr(4);
    if (examined.find('/') != std::string_view::npos || examined.size() < 4) return false;
  }
  const char first = examined[0];
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  if (!letter || examined[1] != ':' || (examined[2] != '\\' && examined[2] != '/')) return false;
  // An embedded NUL would end the path early for interfaces that take C strings, so that they
  // would see another file than the one examined here.
  if (examined.find('\0') != std::string_view::npos) return false;
  return examined.back() != '\\' && examined.back() != '/';
}

// Works in three steps: keep the records the registry knows, decide per game key which
// installations stay and how they are labelled, then rename the survivors. The output follows the
// order of `apps`, not of the keys.
std::vector<SplitTunnelApp> project_installed_games(std::vector<SplitTunnelApp> apps, const json::Value& games) {
  struct Kept {
    SplitTunnelApp app;
    std::string key;
    // Becomes the display_name in the end; empty when the plain title is enough.
    std::optional<std::string> label;
    bool dropped = false;
  };
  std::vector<Kept> kept;
  for (auto& app : apps) {
    std::string key = text::normalize_path_string(app.full_path);
    // A registry that is not an object, such as null before it has been filled, matches nothing
    // and gives an empty result.
    if (!games.is_object() || !games.contains(key)) continue;
    if (!matches_generic_exe_marker(key, app.full_path)) continue;
    kept.push_back(Kept{std::move(app), std::move(key), std::nullopt, false});
  }
  std::map<std::string, std::vector<std::size_t>> members_by_key;
  // Holds indices into `kept`, which does not grow or get reordered from here on.
  for (std::size_t i = 0; i < kept.size(); ++i) members_by_key[kept[i].key].push_back(i);

  for (const auto& [key, members] : members_by_key) {
    const json::Value& entry = games.at(key);
    const std::string title = entry.is_object() && entry.contains("title") && entry["title"].is_string()
                                  ? entry["title"].get<std::string>()
                                  : key;
    auto labelled = [&](std::string_view label) { return title + " (" + std::string(label) + ")"; };
    std::vector<Tags> tags;
    for (auto i : members) tags.push_back(path_tags(kept[i].app.full_path));
    // A lone installation needs no telling apart, so store and drive are not shown; only a DX
    // variant is, as in "Foo (DX12)". DX11 wins if the path hints at both.
    if (members.size() == 1) {
      if (tags[0][0])
        kept[members[0]].label = labelled("DX11");
      else if (tags[0][1])
        kept[members[0]].label = labelled("DX12");
      continue;
    }
    std::array<std::size_t, 5> counts{};
    for (const auto& t : tags)
      for (std::size_t k = 0; k < 5; ++k) counts[k] += t[k] ? 1 : 0;
    // A tag found on exactly one member can tell it apart; one shared by two or more cannot. One
    // copy under Steam and one under Epic become "Foo (Steam)" and "Foo (Epic)". Two Steam copies
    // on C: and D: give no unique tag, so the drives must separate them.
    const bool tags_distinguish = std::find(counts.begin(), counts.end(), 1u) != counts.end();
    std::unordered_set<std::string> drives;
    for (auto i : members) drives.insert(drive_label(kept[i].app.full_path));
    if (tags_distinguish || drives.size() > 1) {
      bool someone_unlabelled = false;
      for (std::size_t m = 0; m < members.size(); ++m) {
        Kept& member = kept[members[m]];
        std::optional<std::size_t> unique_tag;
        // Takes the first unique tag in kTagNames order, so a DX variant is preferred to a store
        // name.
        for (std::size_t k = 0; k < 5 && !unique_tag; ++k)
          if (tags[m][k] && counts[k] == 1) unique_tag = k;
        if (unique_tag) {
          member.label = labelled(kTagNames[*unique_tag]);
          continue;
        }
        const bool has_tags = std::find(tags[m].begin(), tags[m].end(), true) != tags[m].end();
        // At most one member of a group keeps the bare title. Two untagged copies on C: and D:
        // give the first no label and the second "Foo (D:)". Two Steam copies there both get their
        // drive, since without a distinguishing tag a tagged member may not stay bare.
        const bool may_stay_unlabelled = tags_distinguish ? true : !has_tags;
        if (may_stay_unlabelled && !someone_unlabelled) {
          someone_unlabelled = true;
        } else {
          member.label = labelled(drive_label(member.app.full_path));
        }
      }
      continue;
    }
    // No unique tag and a single drive: the records are taken for one installation found several
    // times. The path with the fewest separators wins, so "C:\Games\Foo\foo.exe" (3) beats
    // "C:\Games\Foo\bin\foo.exe" (4). A tie goes to the path that sorts first in lower case, and a
    // full tie to the earlier record.
    std::size_t best = 0;
    for (std::size_t m = 1; m < members.size(); ++m) {
      const auto& a = kept[members[m]].app.full_path;
      const auto& b = kept[members[best]].app.full_path;
      const std::size_t sa = separator_count(a), sb = separator_count(b);
      if (sa < sb || (sa == sb && unicode_lower(a) < unicode_lower(b))) best = m;
    }
    std::string dropped_paths;
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (m == best) continue;
      // Only marked, not erased: erasing would shift the indices held for the groups still to
      // come.
      kept[members[m]].dropped = true;
      if (!dropped_paths.empty()) dropped_paths += ", ";
      dropped_paths += quote_path(kept[members[m]].app.full_path);
    }
    if (tags[best][0])
      kept[members[best]].label = labelled("DX11");
    else if (tags[best][1])
      kept[members[best]].label = labelled("DX12");
    log::debug(kCommandsTarget,
               "project_installed_games: collapsed {} scanner duplicate(s) for \"{}\" \u2014 kept \"{}\", dropped [{}]",
               members.size() - 1, title, kept[members[best]].app.full_path, dropped_paths);
  }
  std::vector<SplitTunnelApp> out;
  for (auto& k : kept) {
    if (k.dropped) continue;
    // The lookup cannot miss, because the first step kept only records whose key the registry
    // contains.
    const json::Value& entry = games.at(k.key);
    k.app.name = entry.is_object() && entry.contains("title") && entry["title"].is_string()
                     ? entry["title"].get<std::string>()
                     : k.key;
    k.app.display_name = std::move(k.label);
    out.push_back(std::move(k.app));
  }
  return out;
}

}  // namespace vexa::app::installed_apps
