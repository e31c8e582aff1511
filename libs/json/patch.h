#pragma once
// JSON Patch (RFC 6902) between two values, for a reader that holds `from` and must come to `to`
// with as little told as it can. Only "add", "remove" and "replace" are produced; paths are JSON
// pointers with list members by index.
//   - objects: members only in `from` are removed, members only in `to` added, members in both
//     compared member by member (recursively);
//   - lists: a window of samples that moved on by k is told as k removes and k adds, not as a
//     replace of every member: k dropped at its front and the new ones appended at its end, or
//     (newest first) the ones that fell off its end removed and k put before its front; a list
//     that only grew or shrank at its end as the adds or removes there; otherwise member by member
//     (recursively) and then the tail added or removed, whichever takes the fewest operations;
//   - anything else unequal is replaced whole.
// Applied in order to `from`, the operations give `to`. A pure function; any thread may call it.

#include "libs/json/value.h"

namespace vexa::json {

// The operations (a JSON list, empty when the values are equal) that turn `from` into `to`.
[[nodiscard]] Value diff(const Value& from, const Value& to);

}  // namespace vexa::json
