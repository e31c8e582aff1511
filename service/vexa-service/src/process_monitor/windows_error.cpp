#include "service/vexa-service/src/process_monitor/windows_error.h"

#include <string_view>

namespace vexa::service::process_monitor {

std::string WindowsError::text() const {
  std::string msg = message ? *message : std::string(platform::message_text(hresult));
  while (!msg.empty() && (msg.back() == ' ' || msg.back() == '\n' || msg.back() == '\r' || msg.back() == '\t'))
    msg.pop_back();
  const std::string code = platform::hresult_hex(hresult);
  return msg.empty() ? code : msg + " (" + code + ")";
}

bool is_gone_code(std::uint32_t hresult) {
  return hresult == 0x8007001F || hresult == 0x80070057 || hresult == 0x8007042B || hresult == 0x80070490;
}

}  // namespace vexa::service::process_monitor
