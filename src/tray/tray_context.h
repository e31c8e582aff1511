#pragma once
// What the tray works with: the program's shared objects, made once at start-up and handed in one
// `TrayContext` (built by the setup from the very objects it registered, src/setup/area_contexts.h)
// to the tray actor, the icons' and windows' listeners and the icon functions. The tray commands
// take it once at their entry; nothing below looks objects up in the shell.
//
// A null member is a state the tray does without (a test shell leaves out what it never reaches;
// before, that was a missing registration). `lock` and `token` are set in the program.

#include <memory>

#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/auth/session.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"
#include "src/tray/main_tray.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {

struct TrayContext {
  // The icons, the popups and the UI thread are the shell's.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  std::shared_ptr<TrayLock> lock;
  std::shared_ptr<MainTrayMenuState> menu;
  std::shared_ptr<MainTrayRefreshSender> refresh;
  std::shared_ptr<AppCancellationToken> token;
  // What the rows and the VPN icon show.
  std::shared_ptr<auth::SharedAuthState> auth;
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<FrontendStores> stores;
  std::shared_ptr<CoreDirectorUpdatePayload> core_director_update;
  std::shared_ptr<vpn::VpnStateSlot> vpn;
  // The popups' focus flags.
  std::shared_ptr<PipTrayFocused> pip_focused;
  std::shared_ptr<VpnTrayFocused> vpn_focused;
};

}  // namespace vexa::app
