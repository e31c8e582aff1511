#include "service/vexa-service/src/process_monitor/windows_error.h"

namespace vexa::service::process_monitor {

bool is_gone_code(std::uint32_t hresult) {
  return hresult == 0x8007001F || hresult == 0x80070057 || hresult == 0x8007042B || hresult == 0x80070490;
}

}  // namespace vexa::service::process_monitor
