#include "service/vexa-service/src/text/process_key.h"

#include <algorithm>
#include <array>

namespace vexa::service::text {
namespace {

constexpr std::array<std::string_view, 15> kExcludedHelpers = {
    "easyanticheat.exe",
    "easyanticheat_eos.exe",
    "beservice.exe",
    "bedaisy.exe",
    "vgc.exe",
    "vgtray.exe",
    "faceitservice.exe",
    "crashreporter.exe",
    "crashsender.exe",
    "crashhandler.exe",
    "crashpad_handler.exe",
    "unrealcrashreporter.exe",
    "unitycrashhandler.exe",
    "unitycrashhandler64.exe",
    "werfault.exe",
};

}  // namespace

std::string executable_name(std::string_view name_or_path) { return normalize_path_string(name_or_path) + ".exe"; }

bool is_excluded_helper_process(std::string_view name_or_path) {
  const std::string exe = executable_name(name_or_path);
  return std::find(kExcludedHelpers.begin(), kExcludedHelpers.end(), exe) != kExcludedHelpers.end();
}

}  // namespace vexa::service::text
