#include "src/contract/startup_records.h"

namespace vexa::app::contract {
namespace {

void optional_text(json::Writer& w, std::string_view name, const std::optional<std::string>& text) {
  w.key(name);
  if (text)
    w.string(*text);
  else
    w.null();
}

}  // namespace

void write_startup_item(json::Writer& w, const StartupItem& item) {
  w.begin_object();
  w.key("id").string(item.id);
  w.key("name").string(item.name);
  optional_text(w, "publisher", item.publisher);
  optional_text(w, "icon", item.icon);
  optional_text(w, "command", item.command);
  w.key("location").string(item.location);
  optional_text(w, "target", item.target);
  w.key("scope").string(kStartupScopeNames[static_cast<std::size_t>(item.scope)]);
  w.key("kind").string(kStartupItemKindNames[static_cast<std::size_t>(item.kind)]);
  w.key("enabled").boolean(item.enabled);
  w.key("targetExists").boolean(item.target_exists);
  w.key("policyLocked").boolean(item.policy_locked);
  w.end_object();
}

void write_startup_items_status(json::Writer& w, const StartupItemsStatus& status) {
  w.begin_object();
  w.key("items").begin_array();
  for (const auto& item : status.items) write_startup_item(w, item);
  w.end_array();
  w.key("serviceConnected").boolean(status.service_connected);
  w.key("canWriteMachineItems").boolean(status.can_write_machine_items);
  w.key("diagnostics").begin_array();
  for (const auto& d : status.diagnostics) {
    w.begin_object();
    w.key("source").string(d.source);
    w.key("error").string(d.error);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace vexa::app::contract
