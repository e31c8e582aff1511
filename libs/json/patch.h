#pragma once
// JSON Patch (RFC 6902) between two values, for a reader that holds `from` and must come to `to`
// with as little told as it can. Only "add", "remove" and "replace" are produced; paths are JSON
// pointers with list members by index.
//   - objects: members only in `from` are removed, members only in `to` added, members in both
//     compared member by member (recursively);
//   - lists: a list whose members moved towards its front (a sliding window of samples: k dropped
//     at the front, k or more appended at the end) is told as k removes of its first member and
//     the appends; a list that only grew or shrank at its end as the adds or removes there;
//     otherwise member by member (recursively) and then the tail added or removed, whichever of
//     the two takes fewer operations;
//   - anything else unequal is replaced whole.
// Applied in order to `from`, the operations give `to`. A pure function; any thread may call it.

#include "libs/json/value.h"

namespace vexa::json {

// The operations (a JSON list, empty when the values are equal) that turn `from` into `to`.
[[nodiscard]] Value diff(const Value& from, const Value& to);

}  // namespace vexa::json
