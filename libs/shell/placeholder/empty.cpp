// Without the placeholder front-end the asset table is empty; the program then brings its own.
#include "libs/shell/assets.h"

#ifdef VEXA_SHELL_NO_PLACEHOLDER
namespace vexa::shell {
AssetTable placeholder_assets() { return {}; }
}  // namespace vexa::shell
#endif
