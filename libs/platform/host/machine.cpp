#include "libs/platform/host/machine.h"

#include "libs/platform/file_system.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_known_folders.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/known_folders.h"

namespace vexa::platform::host {

WinResult<void> prepare_host_root(const std::filesystem::path& root, const std::string& user_name) {
  std::error_code ec;
  for (const char* folder : {"drives/C", "pipes", "faults", "security"}) {
    std::filesystem::create_directories(root / folder, ec);
    if (ec) return std::unexpected(WinError{win::kAccessDenied});
  }
  // Others must reach the pipes and read the machine's tables; only their owner changes them.
  std::filesystem::permissions(root / "pipes",
                               std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                   ~std::filesystem::perms::group_write,
                               ec);
  HostFileSystem files(root);
  const std::string user = user_name.empty() ? linux_user_name() : user_name;
  for (const KnownFolder folder : kAllKnownFolders) {
    auto made = files.create_directories(default_known_folder_path(folder, user));
    if (!made) return made;
  }
  return {};
}

Platform make_platform(const std::filesystem::path& root) {
  Platform platform;
  platform.files = make_file_system(root);
  platform.known_folders = make_known_folders(root);
  return platform;
}

Platform make_platform() { return make_platform(host_root()); }

}  // namespace vexa::platform::host
