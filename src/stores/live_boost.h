#pragma once
// The front-end store "live_boost" as the back-end reads it, and its change listener.
//
// `signal_live_boost_coalescers` runs after every change of the store: it raises the overlay's
// live-boost refresh first (so the overlay's values never go stale behind the service's), then
// the service-control, background-isolation and process-keys coalescers, each whatever the
// outcome of the one before; a signal nobody watches any more is one WARN line. The setup hands
// it the four watches' senders the registration made (the same objects the shell keeps for their
// other writers).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/shell/shell.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

inline constexpr std::string_view kLiveBoostStore = "live_boost";

// The watches a change of the store raises; every member is set.
struct LiveBoostSignals {
  std::shared_ptr<LiveBoostRefreshSender> overlay_refresh;
  std::shared_ptr<ServiceControlChangeSender> service_control;
  std::shared_ptr<BackgroundIsolationChangeSender> background_isolation;
  std::shared_ptr<LiveBoostProcessKeysChangeSender> process_keys;
};

void signal_live_boost_coalescers(const LiveBoostSignals& signals);
// The custom preset `id` under `key` ("customServiceControlPresetsById",
// "customIsolationPresetsById"): an object whose member "id" is the same text; else nothing.
[[nodiscard]] std::optional<json::Value> read_live_boost_store_key(FrontendStores& stores, std::string_view key,
                                                                   std::string_view id);
// The text under `key`: "key not found: KEY" when absent, the reader's type error when not a text.
[[nodiscard]] std::expected<std::string, std::string> live_boost_store_value(FrontendStores& stores,
                                                                             std::string_view key);

}  // namespace vexa::app
