// VEXA.exe, the per-user desktop program.
#include <string>
#include <vector>

#include "libs/runtime/named_thread.h"
#include "src/main/desktop_main.h"

int main(int argc, char** argv) {
  vexa::runtime::set_current_thread_name("main");
  return vexa::app::desktop_main(std::vector<std::string>(argv, argv + argc));
}
