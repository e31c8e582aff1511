#include "libs/json/release.h"

namespace vexa::json {
namespace {

// Deeper than any value the program builds; what lies below goes to nlohmann's destructor.
constexpr int kReleaseDepth = 16;

// Empties the containers below `value`, innermost first, so that each is freed with nothing left
// in it to move aside.
void empty_containers(Value& value, int depth) {
  if (depth == kReleaseDepth) return;
  if (value.is_array()) {
    auto& elements = value.get_ref<Value::array_t&>();
    for (auto& element : elements) empty_containers(element, depth + 1);
    elements.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Value::object_t&>();
    for (auto& member : members) empty_containers(member.second, depth + 1);
    members.clear();
  }
}

}  // namespace

void release(Value& value) {
  empty_containers(value, 0);
  value = nullptr;
}

}  // namespace vexa::json
