#include "libs/runtime/named_thread.h"

// The operating system's thread name (what top -H, ps -L and a debugger show) is the one
// facility of the thread library itself that the runtime uses directly.
#include <pthread.h>

namespace vexa::runtime {
namespace {

// Linux keeps 15 bytes of a thread's name (16 with the terminating zero).
constexpr std::size_t kOsThreadNameLength = 15;

// Dynamic initialisation runs on the process's first thread.
const std::thread::id g_first_thread = std::this_thread::get_id();

std::string& thread_name_slot() {
  thread_local std::string name = "<unnamed>";
  return name;
}

}  // namespace

const std::string& current_thread_name() { return thread_name_slot(); }

void set_current_thread_name(std::string name) {
  // The first thread's system name is the process's own name (ps, top, pgrep): it keeps it.
  if (std::this_thread::get_id() != g_first_thread) {
    const std::string shown = name.substr(0, kOsThreadNameLength);
    (void)::pthread_setname_np(::pthread_self(), shown.c_str());
  }
  thread_name_slot() = std::move(name);
}

}  // namespace vexa::runtime
