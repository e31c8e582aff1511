#include "service/vexa-service/src/platform/windows/desktop_client.h"

namespace vexa::service::platform_windows {

bool is_desktop_program(platform::Processes& processes, platform::FileSystem& files, std::uint32_t client_pid) {
  auto own = processes.current_executable();
  if (!own) return false;
  auto folder = own->parent();
  if (!folder) return false;
  auto client = processes.open(client_pid, platform::process_access::kQueryLimitedInformation);
  if (!client) return false;
  auto image = (*client)->image_path();
  const auto installed = folder->join(kDesktopProgramFileName);
  if (!image || *image != installed) return false;
  auto client_file = files.file_identity(*image);
  auto installed_file = files.file_identity(installed);
  return client_file && installed_file && *client_file == *installed_file;
}

}  // namespace vexa::service::platform_windows
