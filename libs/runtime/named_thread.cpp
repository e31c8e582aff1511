#include "libs/runtime/named_thread.h"

namespace vexa::runtime {
namespace {

std::string& thread_name_slot() {
  thread_local std::string name = "<unnamed>";
  return name;
}

}  // namespace

const std::string& current_thread_name() { return thread_name_slot(); }

void set_current_thread_name(std::string name) { thread_name_slot() = std::move(name); }

}  // namespace vexa::runtime
