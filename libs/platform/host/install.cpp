#include "libs/platform/host/install.h"

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/known_folders.h"

namespace vexa::platform::host {

WinResult<void> register_service_in_service_table(const std::filesystem::path&, std::string_view,
                                                  const WinPath&) {
  // Connected by the service table's owner: create (or update) the entry with start type demand.
  return std::unexpected(WinError{win::kCallNotImplemented});
}

WinResult<InstallResult> install_product(const InstallOptions& options) {
  const std::string user = options.user_name.empty() ? linux_user_name() : options.user_name;
  if (auto prepared = prepare_host_root(options.root, user); !prepared)
    return std::unexpected(prepared.error());
  HostFileSystem files(options.root);
  InstallResult result{WinPath(kProductFolder),
                       default_known_folder_path(KnownFolder::LocalAppData, user).join(kMakerFolderName),
                       std::nullopt};
  for (const WinPath& folder : {result.product_folder, result.maker_folder})
    if (auto made = files.create_directories(folder); !made) return std::unexpected(made.error());
  if (!options.service_executable.empty()) {
    const WinPath image = files.drives().to_windows(std::filesystem::absolute(options.service_executable));
    if (auto registered = options.register_service(options.root, kServiceName, image); !registered)
      return std::unexpected(registered.error());
    result.service_image = image;
  }
  return result;
}

}  // namespace vexa::platform::host
