#pragma once
// Freeing a large value at once. nlohmann's own destructor first moves every node of a tree onto
// a side list, growing it as it goes, so that no depth of nesting can exhaust the stack; a value
// the program built itself (a report, a contract) has a known, shallow shape, and `release` frees
// it from the leaves up instead, each node where it lies. Below a fixed depth it leaves what is
// left to that destructor, so a deep value read from elsewhere is still freed safely.

#include "libs/json/value.h"

namespace vexa::json {

// Frees everything `value` holds; it is null afterwards.
void release(Value& value);

}  // namespace vexa::json
