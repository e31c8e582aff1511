// An update as the user lives through it: VEXA.exe and VEXAService run, the update prompt's
// commands take the offered package (check, download, pre_update, install, restart), and the
// product's installer brings both back at the version it installed, which a new check does not
// offer again.
#include <gtest/gtest.h>

#include "libs/platform/host/product_setup.h"
#include "libs/platform/service_control.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/fakes/update_server.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

class UpdateE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-update-e2e"));
    ASSERT_NO_FATAL_FAILURE(root_.service().start());
  }

  std::vector<std::string> environment() const {
    std::string base = server_.endpoint_template();
    base = base.substr(0, base.find("/{{"));
    return {"VEXA_TEST_BRIDGE=1", "VEXA_UPDATE_URL=" + base,
            "VEXA_UPDATE_PUBLIC_KEY=" + server_.signer().public_key_base64()};
  }

  std::string setup_log() const {
    std::string text;
    for (const auto& line : platform::host::setup_log(root_.root())) text += line + "\n";
    return text;
  }
  bool wait_setup_log(const std::string& text, std::chrono::milliseconds limit = 30s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (setup_log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The update check as the prompt asks it.
  static std::expected<json::Value, json::Value> check(shell::BridgeClient& main) {
    return main.invoke("plugin:updater|check", {{"headers", {{"x-branch", "stable"}, {"x-application", "vexa_app"}}},
                                                {"allowDowngrades", true}});
  }

  static std::string version_of(shell::BridgeClient& main) {
    auto info = main.invoke("get_build_info", json::Value::object());
    return info ? info->value("version", "") : "";
  }

  DesktopRoot root_;
  fakes::UpdateServer server_;
};

TEST_F(UpdateE2e, TheInstalledVersionComesBackAndIsNotOfferedAgain) {
  fakes::Release release;
  release.version = "1.3.0";
  release.file_name = "VEXA_1.3.0_x64-setup.exe";
  release.package = platform::host::make_setup_package("1.3.0");
  server_.publish(release);

  std::error_code ec;
  std::filesystem::remove(root_.root() / "desktop" / "bridge.json", ec);
  DesktopProcess first(root_.root(), {}, -1, environment());
  ASSERT_TRUE(root_.wait_for_setups(1)) << root_.log();
  {
    auto main = root_.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(version_of(*main), "1.2.3");
    auto offer = check(*main);
    ASSERT_TRUE(offer.has_value()) << offer.error().dump();
    ASSERT_TRUE(offer->is_object()) << offer->dump();
    EXPECT_EQ((*offer)["version"], "1.3.0");
    EXPECT_EQ((*offer)["currentVersion"], "1.2.3");
    const json::Value rid = {{"rid", (*offer)["rid"]}};
    auto downloaded = main->invoke("plugin:updater|download", rid);
    ASSERT_TRUE(downloaded.has_value()) << downloaded.error().dump();
    EXPECT_EQ(main->invoke("pre_update", json::Value::object()), json::Value(nullptr));
    EXPECT_EQ(main->invoke("plugin:updater|install", rid), json::Value(nullptr));
    EXPECT_EQ(main->invoke("plugin:process|restart", json::Value::object()), json::Value(nullptr));
  }
  // The program ends for the installer, which then puts the product back.
  EXPECT_EQ(first.wait(30s), 0) << root_.log();
  ASSERT_TRUE(wait_setup_log("setup: done")) << setup_log();
  EXPECT_NE(setup_log().find("setup: installed VEXA 1.3.0"), std::string::npos) << setup_log();
  EXPECT_EQ(platform::host::installed_product_version(root_.root()), "1.3.0");

  ASSERT_TRUE(root_.service().wait_for_state(platform::svc::kRunning)) << setup_log();
  // The log's writer thread may not have written the start line when the service reports running.
  EXPECT_TRUE(root_.service().wait_for_log("VEXA Service starting - version: 1.3.0")) << root_.service().service_log();
  ASSERT_TRUE(root_.wait_for_setups(2)) << setup_log() << root_.log();
  EXPECT_NE(root_.log().find(", version: 1.3.0, profile: "), std::string::npos) << root_.log();
  {
    auto main = root_.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(version_of(*main), "1.3.0");
    // The server still publishes 1.3.0: the program runs it, so nothing is offered.
    EXPECT_EQ(check(*main), json::Value(nullptr));
  }
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/windows/x86_64/1.3.0");
}

TEST_F(UpdateE2e, APackageThatIsNoSetupPackageInstallsNothingAndTheProductStillComesBack) {
  // Signed by the server, but not an installer of this machine.
  const auto package = std::vector<std::uint8_t>(4096, 0x5a);
  const auto path = root_.root() / "not-a-setup.exe";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(package.data()), 4096);
  auto setup = root_.service().run("VEXA_TEST_BRIDGE=1 " + kBin + "/product_setup.exe --package " + path.string() +
                                   " --program " + kBin + "/VEXA.exe");
  EXPECT_EQ(setup.exit_code, 0) << setup.output << setup_log();
  EXPECT_NE(setup_log().find("setup: the package is not a setup package of this machine; nothing was installed"),
            std::string::npos)
      << setup_log();
  EXPECT_EQ(platform::host::installed_product_version(root_.root()), std::nullopt);
  EXPECT_TRUE(root_.service().wait_for_state(platform::svc::kRunning));
  EXPECT_NE(setup_log().find("setup: started VEXA.exe (pid "), std::string::npos) << setup_log();
  EXPECT_TRUE(root_.wait_for_setups(1)) << root_.log();
}

}  // namespace
}  // namespace vexa::e2e
