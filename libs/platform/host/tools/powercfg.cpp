// powercfg.exe: the stand-in for Windows' power configuration tool. "/getactivescheme" prints
// "Power Scheme GUID: <guid>  (<name>)" for the active scheme of the root's power table, in the
// output mode the table sets (libs/platform/host/host_power_schemes.h); "/list" prints every
// scheme with "*" after the active one. A scenario a test wrote for it (tool_scenario.h) is
// played instead; every run is recorded. --help shows the scenario format.

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/core.h>

#include "libs/platform/host/host_power_schemes.h"
#include "libs/platform/host/tool_scenario.h"

namespace {

namespace platform = vexa::platform;
namespace host = vexa::platform::host;

// Any mode other than the braced and upper-case ones, unknown values included, gives the plain
// form: lower case without braces.
std::string scheme_text(const platform::Guid& g, std::string_view mode) {
  std::string t = platform::guid_text(g);  // braced, upper case
  if (mode == host::kPowercfgBraces) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t;
  }
  // Characters 1 to 36 of the 38-character braced text are the GUID itself, so "{01020304-...}"
  // becomes "01020304-...".
  t = t.substr(1, 36);
  if (mode == host::kPowercfgUpperCase) return t;
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

int fail() {
  fmt::print(stderr, "An unexpected error condition has occurred.  Please contact your system administrator.\r\n");
  return 1;
}

// The failure mode is checked before the power table is opened, so it wins whatever the table
// holds.
int print_active(const std::filesystem::path& root) {
  const auto mode = host::powercfg_output_mode(root);
  if (mode == host::kPowercfgFailure) return fail();
  auto power = host::make_power_schemes(root);
  auto active = power->active_scheme();
  // Two cases fail alike: the query returned an error, or it succeeded but holds no scheme.
  if (!active || !*active) return fail();
  auto name = power->friendly_name(**active);
  fmt::print("Power Scheme GUID: {}  ({})\r\n", scheme_text(**active, mode), name ? *name : std::string());
  return 0;
}

// Ignores the table's output mode and prints plain GUIDs. The heading goes out first, so a failure
// midway leaves a partial list on stdout and exit code 1.
int print_list(const std::filesystem::path& root) {
  auto power = host::make_power_schemes(root);
  // An error here is not fatal: the schemes are still listed, just without a "*".
  auto active = power->active_scheme();
  fmt::print("\r\nExisting Power Schemes (* Active)\r\n-----------------------------------\r\n");
  for (std::uint32_t i = 0;; ++i) {
    auto bytes = power->enumerate_scheme(i);
    // The only successful way out of the loop; any other error code ends the list as a failure.
    if (!bytes) return bytes.error().code == platform::win::kNoMoreItems ? 0 : fail();
    // Guards the fixed indexes below and the copy of the last 8 bytes into data4.
    if (bytes->size() != 16) return fail();
    platform::Guid g;
    const auto& b = *bytes;
    // The first three fields are little-endian: bytes 04 03 02 01 give 0x01020304. b[3] is widened
    // to unsigned before the shift so that a high bit does not land in the sign of an int.
    g.data1 = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    g.data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    std::copy(b.begin() + 8, b.end(), g.data4.begin());
    auto name = power->friendly_name(g);
    const bool is_active = active && *active && **active == g;
    fmt::print("Power Scheme GUID: {}  ({}){}\r\n", scheme_text(g, host::kPowercfgPlain), name ? *name : std::string(),
               is_active ? " *" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return host::run_tool_scenario(
      "powercfg", argc, argv,
      [](const std::filesystem::path& root, const std::vector<std::string>& args) -> std::optional<int> {
        std::error_code ec;
        // No value hands the run over to the scenario. With the error code overload a failed
        // lookup does not throw but counts as no scenario.
        if (std::filesystem::exists(root / "tools" / "powercfg.json", ec)) return std::nullopt;
        auto is = [&](std::string_view wanted) {
          // Equal sizes are required first because std::equal below reads as many characters of
          // the argument as wanted has.
          if (args.size() != 1 || args[0].size() != wanted.size()) return false;
          return std::equal(wanted.begin(), wanted.end(), args[0].begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          });
        };
        if (is("/getactivescheme")) return print_active(root);
        if (is("/list") || is("/l")) return print_list(root);
        // Also reached without arguments or with extra ones, as each command must stand alone.
        fmt::print("Invalid Parameters -- try \"/?\" for help\r\n");
        return 1;
      });
}
