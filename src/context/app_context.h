#pragma once
// The generated application context: the program's identity, its windows (all created hidden),
// the permission table of plug-in commands by window label, the opener's scope, the deep-link
// scheme and the built-in front-end. Built once at start on its own large-stack thread.

#include "libs/shell/context.h"

namespace vexa::app {

[[nodiscard]] shell::Context generate_context(shell::AssetTable assets);

}  // namespace vexa::app
