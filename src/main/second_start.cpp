#include "src/main/second_start.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <fmt/core.h>

#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "src/app/app.h"
#include "src/app/data_folder.h"
#include "src/auth/auth_config.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"
#include "src/commands/profile_commands.h"
#include "src/debug_export/debug_export.h"
#include "src/events/emit.h"
#include "src/main_window/main_window.h"
#include "src/options/option_database.h"
#include "src/shutdown/run_events.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kAuthTarget = "VEXA::auth";
constexpr int kDatabaseLookups = 50;
constexpr int kDatabaseLateLookups = 100;
constexpr std::chrono::milliseconds kDatabaseLookupDelay{20};

// The archive's sources as the shell holds them now: the second start may come before the
// setup registered them, so they are looked for here rather than handed.
debug_export::DebugExportSources registered_debug_export_sources(shell::Shell& shell) {
  return debug_export::DebugExportSources{shell.try_state<OptionDatabase>(), shell.try_state<LastSystemSnapshot>(),
                                          shell.try_state<ServiceRequestSender>(),
                                          shell.try_state<ProcessSnapshotState>()};
}

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  return std::ranges::any_of(args, [&](const std::string& a) { return a == flag; });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool addressed_to_redirect_uri(const SecondStartContext& c, const RedirectUrl& url) {
  auto expected = parse_redirect_url(c.account->config.redirect_uri);
  return expected && url.scheme == expected->scheme && url.host == expected->host && url.path == expected->path;
}

std::string debug_file_name(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return fmt::format("vexa_debug_{:04}{:02}{:02}_{:02}{:02}{:02}.bin", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

asio::awaitable<std::expected<void, std::string>> export_to_desktop(std::shared_ptr<const SecondStartContext> c) {
  shell::Shell& shell = c->shell;
  const AppServices& app = *c->app;
  auto desktop = app.platform.known_folders->get(platform::KnownFolder::Desktop);
  if (!desktop) co_return std::unexpected(std::string("Desktop path not found"));
  // The account area's clock when it has one; the steady clock otherwise.
  auto clock = c->account ? c->account->clock : runtime::steady_clock();
  const auto path = desktop->join(debug_file_name(clock->wall_now()));
  if (!c->system_snapshot) co_return std::unexpected(std::string("SystemState is not available yet"));
  for (int i = 0; i < kDatabaseLookups && !shell.try_state<OptionDatabase>(); ++i)
    (void)co_await runtime::wait(clock->deadline(clock->now() + kDatabaseLookupDelay));
  auto sources = registered_debug_export_sources(shell);
  if (!sources.tree) {
    // Not managed yet: the database file itself, where start-up opens it (never moved aside or
    // created from here); while the starting instance holds it, the managed one is awaited longer.
    const auto& platform = app.platform;
    auto paths = resolve_data_paths(*platform.known_folders, *platform.files);
    if (!paths) co_return std::unexpected("no local data folder exists for the database path: " + paths.error());
    std::string open_error;
    if (std::filesystem::is_regular_file(paths->native_database)) {
      if (auto opened = store::Database::open(paths->native_database, store::OpenOptions{}))
        sources.tree = std::make_shared<OptionDatabase>(OptionDatabase{*opened, opened->default_tree()});
      else
        open_error = opened.error().text;
    } else {
      open_error = "no database file";
    }
    for (int i = 0; !sources.tree && i < kDatabaseLateLookups; ++i) {
      (void)co_await runtime::wait(clock->deadline(clock->now() + kDatabaseLookupDelay));
      sources.tree = shell.try_state<OptionDatabase>();
    }
    if (!sources.tree)
      co_return std::unexpected(fmt::format("the option database is not available yet and opening it failed ({}): {}",
                                            paths->native_database.string(), open_error));
  }
  auto exported = co_await debug_export::export_debug_archive(shell, path, std::move(sources));
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> export_debug_file(std::shared_ptr<const SecondStartContext> c) {
  auto exported = co_await export_to_desktop(std::move(c));
  if (!exported) {
    log::error(kAuthTarget, "failed to export debug file: {}", exported.error());
    co_return;
  }
  log::info(kAuthTarget, "debug file exported successfully");
}

// A sign-in the provider ended without a code (the user cancelled, or the provider refused): the
// pending sign-in it names is used up and the page told.
void end_refused_login(const SecondStartContext& c, const RedirectUrl& url) {
  if (!addressed_to_redirect_uri(c, url) || !url.state || !auth::take_pending_sign_in(*c.account, *url.state)) {
    log::warn(kAuthTarget, "failed to parse code for login");
    return;
  }
  // The error code is the provider's (RFC 6749: printable ASCII); anything else is not repeated.
  const bool plain =
      url.error->size() <= 64 && std::ranges::all_of(*url.error, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
  log::warn(kAuthTarget, "sign-in ended at the identity provider: {}", plain ? *url.error : "(unreadable error)");
  if (!emit_to_all_webviews(c.shell, "error_event", json::Value("login-failed")))
    log::error(kAuthTarget, "failed to emit error_event");
}

void start_login(const SecondStartContext& c, const RedirectUrl& url) {
  if (!url.code || !addressed_to_redirect_uri(c, url)) {
    log::warn(kAuthTarget, "failed to parse code for login");
    return;
  }
  const auto& cache = c.redirect_cache;
  if (!cache) {
    log::warn(kAuthTarget, "login single-instance invocation arrived before redirect cache state");
    return;
  }
  std::lock_guard lock(cache->mu);
  if (cache->codes.contains(*url.code)) {
    log::warn(kAuthTarget, "ignoring duplicated login redirect code");
    return;
  }
  // A redirect whose state names no sign-in of ours is refused before its code counts as used, so
  // the genuine redirect with the same code still signs in.
  const auto& account = c.account;
  auto pending = url.state ? auth::take_pending_sign_in(*account, *url.state) : std::nullopt;
  if (!pending) {
    log::warn(kAuthTarget, "ignoring login redirect without a pending sign-in");
    return;
  }
  cache->codes.insert(*url.code);
  (void)c.app->runtime->spawn(auth::login_redirect_handler(account, *url.code, std::move(*pending)));
}

}  // namespace

std::optional<RedirectUrl> parse_redirect_url(std::string_view text) {
  // scheme ":" [ "//" authority ] path [ "?" query ] [ "#" fragment ]
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const bool letter_first = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
  if (!letter_first || !std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
      }))
    return std::nullopt;
  if (text.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string_view::npos) return std::nullopt;
  RedirectUrl url;
  url.scheme = lower(scheme);
  std::string_view rest = text.substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    url.host = lower(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  url.path = std::string(rest);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (name == "code" && !url.code) url.code = value;
    if (name == "state" && !url.state) url.state = value;
    if (name == "error" && !url.error) url.error = value;
  }
  return url;
}

bool is_update_toast_link(std::string_view text) {
  auto url = parse_redirect_url(text);
  return url && url->scheme == "vexa" && url->host == "update-available" && (url->path.empty() || url->path == "/") &&
         !url->code && !url->state && !url->error;
}

std::string_view second_start_event(const std::vector<std::string>& args) {
  if (has_arg(args, "--shutdown")) return "shutdown";
  if (has_arg(args, "--debug-file")) return "debug_file";
  if (args.size() >= 2 && is_update_toast_link(args[1])) return "update_prompt";
  if (args.size() >= 2) {
    auto url = parse_redirect_url(args[1]);
    if (url && url->code) return "oauth_redirect";
  }
  if (args.size() == 1) return "relaunch";
  return "unrecognized";
}

void handle_single_instance_invocation(shell::Shell& shell, const std::vector<std::string>& args, const std::string&) {
  // Registered by the setup, which is done before any second start is handled.
  const std::shared_ptr<const SecondStartContext> context = shell.state<SecondStartContext>();
  const SecondStartContext& c = *context;
  log::info(kAuthTarget, "single-instance invocation received: pid={} event={} argument_count={}",
            c.app->platform.processes->current_process_id(), second_start_event(args), args.size());
  if (has_arg(args, "--shutdown")) {
    request_app_exit(shell);
    return;
  }
  if (has_arg(args, "--debug-file")) {
    (void)c.app->runtime->spawn(export_debug_file(context));
    return;
  }
  if (args.size() >= 2 && is_update_toast_link(args[1])) {
    // Window operations wait for the UI thread, which this is.
    (void)c.app->runtime->spawn_blocking([&shell, windows = c.main_window] {
      if (!update_main_window_lifecycle(*windows)) log::warn(kAuthTarget, "update link failed to open main window");
      if (!emit_to_window(shell, kMainWindowLabel, kUpdatePromptRequestedEvent, json::Value(nullptr)))
        log::warn(kAuthTarget, "failed to emit {}", kUpdatePromptRequestedEvent);
    });
    return;
  }
  if (args.size() >= 2) {
    auto url = parse_redirect_url(args[1]);
    if (url && !url->code && url->error) {
      end_refused_login(c, *url);
      return;
    }
    if (!url || !url->code) {
      log::warn(kAuthTarget, "failed to parse code for login");
      return;
    }
    start_login(c, *url);
    return;
  }
  if (args.size() == 1) {
    // Window operations wait for the UI thread, which this is.
    (void)c.app->runtime->spawn_blocking([windows = c.main_window] {
      if (!update_main_window_lifecycle(*windows))
        log::warn(kAuthTarget, "redirect_handler failed to open main window");
    });
    return;
  }
  log::warn(kAuthTarget, "failed to parse code for login");
}

}  // namespace vexa::app
