/*
 * Turns a change of the store into four raised watches, and reads presets and texts out of it. The
 * readers go through `FrontendStores::get` at each call and keep nothing between calls.
 * `read_live_boost_store_key` folds every failure into nullopt, while `live_boost_store_value`
 * passes the error text on.
 */
#include "src/stores/live_boost.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

// A failed send is logged and not returned, which lets the caller go on to the next signal.
template <class Sender>
void raise(const std::shared_ptr<Sender>& sender, std::string_view failure) {
  if (!sender->signal.send(true)) log::warn(kTarget, "{}SendError {{ .. }}", failure);
}

}  // namespace

void signal_live_boost_coalescers(const LiveBoostSignals& signals) {
  raise(signals.overlay_refresh, "failed to signal live_boost overlay refresh from live_boost watch: ");
  raise(signals.service_control, "failed to signal service_control coalescer from live_boost watch: ");
  raise(signals.background_isolation, "failed to signal background_isolation coalescer from live_boost watch: ");
  raise(signals.process_keys, "failed to signal process_keys coalescer from live_boost watch: ");
}

std::optional<json::Value> read_live_boost_store_key(FrontendStores& stores, std::string_view key,
                                                     std::string_view id) {
  auto presets = stores.get(kLiveBoostStore, key);
  if (!presets || !presets->is_object()) return std::nullopt;
  auto it = presets->find(id);
  if (it == presets->end() || !it->is_object()) return std::nullopt;
  // A preset filed under `a` whose own `id` is `b`, a number or missing counts as absent.
  auto own = it->find("id");
  if (own == it->end() || !own->is_string() || own->get_ref<const std::string&>() != id) return std::nullopt;
  return *it;
}

std::expected<std::string, std::string> live_boost_store_value(FrontendStores& stores, std::string_view key) {
  auto value = stores.get(kLiveBoostStore, key);
  if (!value) return std::unexpected(value.error());
  auto text = json::read<std::string>(*value);
  if (!text) return std::unexpected(text.error().text);
  return std::move(*text);
}

}  // namespace vexa::app
