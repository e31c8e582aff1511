#include "service/vexa-service/src/platform/windows/desktop_client.h"

namespace vexa::service::platform_windows {

bool is_desktop_program(platform::Processes& processes, std::uint32_t client_pid) {
  auto own = processes.current_executable();
  if (!own) return false;
  auto folder = own->parent();
  if (!folder) return false;
  auto client = processes.open(client_pid, platform::process_access::kQueryLimitedInformation);
  if (!client) return false;
  auto image = (*client)->image_path();
  return image && *image == folder->join(kDesktopProgramFileName);
}

}  // namespace vexa::service::platform_windows
