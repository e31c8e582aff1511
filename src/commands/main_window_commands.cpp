#include "src/commands/main_window_commands.h"

#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "src/app/app.h"
#include "src/events/emit.h"
#include "src/main_window/main_window.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

asio::awaitable<void> open_main_window_task(shell::Shell* shell, shell::Invocation inv, std::string route,
                                            std::shared_ptr<NavigationLoaded> loaded,
                                            std::shared_ptr<const MainWindowContext> windows,
                                            std::shared_ptr<runtime::Runtime> rt) {
  log::info(kTarget, "open_main_window {}", text::quote_bounded(route));
  // Registered before the window is asked for, so a front end that loads at once still counts.
  auto waiter = loaded->register_waiter();
  // Spawned before the co_await: g++ 12 destroys the temporaries of a co_await expression twice,
  // the closure among them.
  auto update = rt->spawn_blocking([windows] { return update_main_window_lifecycle(*windows); });
  auto request = co_await update.join();
  if (!request) {
    inv.reject(request.error().text);
    co_return;
  }
  if (!*request) {
    log::warn(kTarget, "failed to open main window {}", request->error());
    inv.resolve_null();
    co_return;
  }
  if (**request == MainWindowRequest::Created)
    (void)co_await runtime::with_timeout(kNavigationLoadedWait, waiter.on_notified());
  if (auto sent = emit_to_all_webviews(*shell, "navigate_to_route", json::Value(route)); !sent)
    inv.reject(sent.error().text);
  else
    inv.resolve_null();
}

}  // namespace

void open_main_window_command(shell::Invocation inv) {
  auto route = shell::arg<std::string>(inv, "route");
  if (!route) return inv.reject(route.error());
  auto loaded = shell::state_arg<NavigationLoaded>(inv, "navigationLoaded");
  if (!loaded) return inv.reject(loaded.error());
  auto windows = shell::state_arg<MainWindowContext>(inv, "mainWindow");
  if (!windows) return inv.reject(windows.error());
  auto rt = services(*inv.shell).runtime;
  shell::Shell* shell = inv.shell;
  (void)rt->spawn(
      open_main_window_task(shell, std::move(inv), std::move(*route), std::move(*loaded), std::move(*windows), rt));
}

void prepare_main_window_command(shell::Invocation inv) {
  auto generation = shell::arg<std::uint64_t>(inv, "generation");
  if (!generation) return inv.reject(generation.error());
  auto windows = shell::state_arg<MainWindowContext>(inv, "mainWindow");
  if (!windows) return inv.reject(windows.error());
  auto rt = services(*inv.shell).runtime;
  (void)rt->spawn_blocking([inv = std::move(inv), windows = std::move(*windows), generation = *generation] {
    auto prepared = main_window_prepare_task(*windows, inv.window_label, generation);
    if (!prepared) return inv.reject(prepared.error());
    inv.resolve(json::Value(*prepared));
  });
}

void reveal_main_window_command(shell::Invocation inv) {
  auto generation = shell::arg<std::uint64_t>(inv, "generation");
  if (!generation) return inv.reject(generation.error());
  auto windows = shell::state_arg<MainWindowContext>(inv, "mainWindow");
  if (!windows) return inv.reject(windows.error());
  auto rt = services(*inv.shell).runtime;
  (void)rt->spawn_blocking([inv = std::move(inv), windows = std::move(*windows), generation = *generation] {
    auto revealed = main_window_reveal_task(*windows, inv.window_label, generation);
    if (!revealed) return inv.reject(revealed.error());
    inv.resolve_null();
  });
}

}  // namespace vexa::app
