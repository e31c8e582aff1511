#pragma once
// What a second start of the program asks the running instance (its whole argument list, element
// 0 included, and its working folder, handed over by the single-instance plug-in):
//   --shutdown          quit: the exit request with code 69
//   --debug-file PATH   a diagnostics export (not available in this build: logged)
//   vexa://...          a sign-in redirect (not available in this build: logged)
//   anything else       a plain start: the main window is shown when it exists

#include <string>
#include <vector>

#include "libs/shell/shell.h"

namespace vexa::app {

void handle_single_instance_invocation(shell::Shell& shell, const std::vector<std::string>& args,
                                       const std::string& working_folder);

}  // namespace vexa::app
