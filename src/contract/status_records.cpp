#include "src/contract/status_records.h"

#include "libs/json/writer.h"

namespace vexa::app::contract {

std::string serialize_action_runs_snapshot(const ActionRunsSnapshot& snapshot) {
  json::Writer w;
  w.begin_object();
  w.key("version").u64(snapshot.version);
  w.key("active");
  if (snapshot.active)
    w.value(*snapshot.active);
  else
    w.null();
  w.key("settled");
  if (snapshot.settled)
    w.value(*snapshot.settled);
  else
    w.null();
  w.end_object();
  return std::move(w).take();
}

std::string serialize_click_through_status(const ClickThroughStatus& status) {
  json::Writer w;
  w.begin_object();
  w.key("enabled").boolean(status.enabled);
  w.key("display");
  if (status.display)
    w.string(*status.display);
  else
    w.null();
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::app::contract
