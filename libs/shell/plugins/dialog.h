#pragma once
// The system's dialogs for the pages: the "dialog" plug-in's commands open {options} and save
// {options} (options: title, filters [{name, extensions}], defaultPath, multiple, directory;
// answer: the path or paths, or null when cancelled), message {message, title?, kind?} and
// confirm/ask {message, title?, kind?} (answer true or false). A dialog blocks, so each runs on
// a thread of its own and answers from there.

#include <memory>

#include "libs/platform/dialogs.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

[[nodiscard]] std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<platform::Dialogs> dialogs);

}  // namespace vexa::shell
