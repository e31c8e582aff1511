// The program's front-end: the embedded export when the build has one, else the placeholder.
#include "libs/shell/assets.h"

namespace vexa::shell {

#ifdef VEXA_SHELL_EXPORTED_FRONTEND
AssetTable exported_frontend_assets();
AssetTable frontend_assets() { return exported_frontend_assets(); }
#else
AssetTable frontend_assets() { return placeholder_assets(); }
#endif

}  // namespace vexa::shell
