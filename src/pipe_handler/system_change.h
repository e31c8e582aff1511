#pragma once
// The change of the system record the main window is told each second, found on the records
// themselves: the record is not rendered whole, read back and compared as JSON; only the values of
// what changed are built. The result is exactly what json::diff gives between the JSON forms of the
// two records (contract::system_json read back): the same operations, values and order.
//
// The JSON form is walked through each record's own field list (`fields`, libs/system/inventory.h),
// which names the members in the order the JSON form writes them; the members that form leaves out
// (the in-memory sampler histories and the CPU's average flag) are left out here too. Pure
// functions; any thread may call them.

#include "libs/json/value.h"
#include "libs/system/inventory.h"

namespace vexa::app::pipe_handler {

// The record's JSON form as a value: equal to contract::system_json(record) read back.
[[nodiscard]] json::Value system_value(const system::System& record);

// No page shows a CPU thread's own readings: wherever the cores and each core's threads are the
// same in number, `now` takes the threads as `told` had them, so a change of them alone is none.
void hold_unshown_readings(const system::System& told, system::System& now);

// The same, against the record as the window was told it in JSON form (`told`), for a record
// known only in that form.
void hold_unshown_readings(const json::Value& told, system::System& now);

// The JSON Patch operations (a JSON list, empty when nothing shown changed) that turn the JSON form
// of `told` into that of `now`: json::diff(system_value(told), system_value(now)).
[[nodiscard]] json::Value system_change(const system::System& told, const system::System& now);

}  // namespace vexa::app::pipe_handler
