// app_scan_tool.exe run as its own process on a fixture host root.
#include <stdio.h>

#include <array>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;

class AppScanTool : public testing::ScanFixture {
 protected:
  // Runs the tool with `args`; its standard output, and standard error in `err`.
  std::string run(const std::string& args, std::string& err, int& status) {
    const auto err_file = root() / "tool.err";
    const std::string command = "VEXA_HOST_ROOT='" + root().string() + "' '" + std::string(VEXA_BIN_DIR) +
                                "/app_scan_tool.exe' " + args + " 2>'" + err_file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    status = ::pclose(pipe);
    std::ifstream in(err_file);
    err.assign(std::istreambuf_iterator<char>(in), {});
    return out;
  }
};

TEST_F(AppScanTool, PrintsTheStartMenuShortcutsAndDiagnostics) {
  make_file("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Broken.lnk", "");
  std::string err;
  int status = -1;
  const std::string out = run("start_menu", err, status);
  EXPECT_EQ(status, 0) << err;
  const auto json = nlohmann::json::parse(out);
  EXPECT_EQ(json["provider"], "start_menu");
  EXPECT_TRUE(json["candidates"].empty());
  EXPECT_EQ(json["diagnostics"]["status"], "partial");
  EXPECT_EQ(json["diagnostics"]["records_rejected"], nlohmann::json::parse(R"([["malformed",1]])"));
  EXPECT_NE(err.find("Start Menu scan: status=Partial 0 shortcuts accepted in "), std::string::npos) << err;
}

TEST_F(AppScanTool, RefusesUnknownProvidersAndExplainsItself) {
  std::string err;
  int status = -1;
  (void)run("nonsense", err, status);
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("unknown provider: nonsense"), std::string::npos);
  EXPECT_NE(run("--help", err, status).find("usage: app_scan_tool.exe NAME [GAMES-FILE]"), std::string::npos);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vexa::app::installed_apps
