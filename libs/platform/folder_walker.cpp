#include "libs/platform/folder_walker.h"

namespace vexa::platform {

std::string WalkEntry::path() const {
  if (!folder || folder->empty()) return name;
  std::string out = *folder;
  if (out.back() != '\\') out.push_back('\\');
  out += name;
  return out;
}

}  // namespace vexa::platform
