#pragma once
// What the core director works with: the program's shared objects, made once at start-up and
// handed in one `CoreDirectorContext` (built by the setup from the very objects it registered,
// src/setup/area_contexts.h) to the actor, the director, the store listener and the commands. The
// commands take it once at their entry; nothing below looks objects up in the shell.
//
// The members are set in the program; a test shell leaves out what it never reaches (a null
// member there is what a missing registration was before). `stores`, `config_generation` and
// `live_boost_refresh` may be null, as the director allows.

#include <memory>

#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app::core_director {

struct CoreDirectorContext {
  // Emits the core director's update to the windows and asks the tray for a refresh.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  std::shared_ptr<FrontendStores> stores;
  std::shared_ptr<AppCancellationToken> token;
  std::shared_ptr<CoreDirectorConfigGeneration> config_generation;
  std::shared_ptr<CoreDirectorConfigChanged> config_changed;
  std::shared_ptr<RecommendedProfileStore> recommended_profiles;
  // The CPU as the service last described it.
  std::shared_ptr<CpuInfoSlot> cpu_info;
  std::shared_ptr<LastSystemSnapshot> system_snapshot;
  std::shared_ptr<ServiceRequestSender> service_requests;
  // The overlay's live-boost lines follow every update.
  std::shared_ptr<LiveBoostRefreshSender> live_boost_refresh;
};

}  // namespace vexa::app::core_director
