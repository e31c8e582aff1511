#pragma once
// The shell's own namespaces for the pages: "window" (queries and changes of a window; `label`
// names it, the calling window by default), "event" (emit, emit_to), "app" (name, version,
// identifier, ...), "path" (Windows path texts, known folders) and "webview". Pages reach them as
// "plugin:window|show" and so on, as the permission table allows.
//
// Shapes: positions {"x","y"} and sizes {"width","height"} in physical pixels; a monitor is
// {"name","position","size","scaleFactor","primary"}; a window query answers the value itself.

#include <memory>

#include "libs/platform/known_folders.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

// Adds the five namespaces. `known_folders` serves path|resolve_directory (may be null).
void add_core_plugins(Shell& shell, std::shared_ptr<platform::KnownFolders> known_folders);

}  // namespace vexa::shell
