// New windows and their native state end to end: the real VEXA.exe on a fresh installed root;
// the test acts as the page of window `main`. The main window carries the look's start-up scripts
// and its generation, in that order, with autofill off; its page learns whether it is on screen.
#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/platform/host/faults.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

class WindowsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-windows-e2e"));
    // The theme store as the front-end left it: two of the copied keys and one that is not.
    for (const auto& user : fs::directory_iterator(root_.root() / "drives" / "C" / "Users")) {
      const auto stores = user.path() / "AppData" / "Local" / "com.vexa-digital-llc.vexa" / "stores";
      fs::create_directories(stores);
      std::ofstream(stores / "artwork_style_preferences.json")
          << R"({"state":{"themeBlur":8,"themeArtworkId":"a","x":1},"migrations":[]})";
    }
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
    ASSERT_TRUE(main_->listen("native_window_visibility_changed").has_value());
  }
  std::expected<json::Value, json::Value> visibility() {
    return main_->invoke("get_native_window_visibility", json::Value::object());
  }
  std::expected<json::Value, json::Value> window(const char* command, json::Value args = json::Value::object()) {
    return main_->invoke(std::string("plugin:window|") + command, std::move(args));
  }
  static json::Value state(bool shown, int revision) { return json::Value({{"shown", shown}, {"revision", revision}}); }
  // The next visibility event within `wait`, none when nothing comes.
  std::optional<json::Value> next_change(std::chrono::milliseconds wait) {
    while (auto e = main_->next_event(wait))
      if (e->event == "native_window_visibility_changed") return e->payload;
    return std::nullopt;
  }

  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(WindowsE2e, TheMainWindowCarriesTheLookThenTheFontsThenItsGenerationWithAutofillOff) {
  auto endpoint = shell::read_bridge_endpoint(root_.root());
  ASSERT_TRUE(endpoint.has_value());
  auto page = shell::http_get(endpoint->url + "__vexa/bootstrap.js?label=main&token=" + endpoint->token);
  ASSERT_TRUE(page.has_value());
  const auto artwork = page->body.find(
      R"(window.__VEXA_ARTWORK_BOOTSTRAP__ = {"letteringByLanguage":null,"styleByArtwork":null,"themeArtworkId":"a","themeBlur":8};)");
  const auto fonts =
      page->body.find(R"(window.__VEXA_FONT_BOOTSTRAP__ = {"customFonts":null,"selectedFontPath":null};)");
  const auto generation = page->body.find("window.__VEXA_MAIN_WINDOW_GENERATION__ = 1;");
  ASSERT_NE(artwork, std::string::npos) << page->body.substr(page->body.size() > 600 ? page->body.size() - 600 : 0);
  ASSERT_NE(fonts, std::string::npos);
  ASSERT_NE(generation, std::string::npos);
  EXPECT_LT(artwork, fonts);
  EXPECT_LT(fonts, generation);

  // The switch is a UI-thread job after the window was built: its record follows.
  const auto until = std::chrono::steady_clock::now() + 10s;
  json::Value autofill = true;
  while (autofill != json::Value(false) && std::chrono::steady_clock::now() < until) {
    if (auto record = json::parse(read_file(root_.root() / "desktop" / "windows" / "main.json")))
      autofill = record->value("generalAutofill", json::Value(true));
    if (autofill != json::Value(false)) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(autofill, json::Value(false));
  EXPECT_EQ(root_.count_in_log("failed to disable autofill"), 0u);
}

TEST_F(WindowsE2e, VisibilityChangesReachTheWindowInRevisionOrderAndBurstsSendNothing) {
  ASSERT_TRUE(window("show").has_value());
  EXPECT_EQ(visibility(), state(true, 0));
  auto minimized = window("minimize");
  ASSERT_TRUE(minimized.has_value()) << minimized.error().dump();
  EXPECT_EQ(next_change(10s), state(false, 1));
  ASSERT_TRUE(window("show").has_value());
  EXPECT_EQ(next_change(10s), state(true, 2));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(window("set_size", {{"width", 1000 + i}, {"height", 800}}).has_value());
  EXPECT_EQ(visibility(), state(true, 2));
  EXPECT_EQ(next_change(300ms), std::nullopt);

  // With the notices failing, the command counts what it finds and nothing is sent.
  ASSERT_TRUE(platform::host::FaultTable(root_.root()).set("window", "post_message", 1816));
  ASSERT_TRUE(window("hide").has_value());
  EXPECT_EQ(visibility(), state(false, 3));
  ASSERT_TRUE(window("show").has_value());
  EXPECT_EQ(visibility(), state(true, 4));
  EXPECT_EQ(next_change(300ms), std::nullopt);
  EXPECT_TRUE(root_.wait_for_log("could not queue window visibility update: "));
}

}  // namespace
}  // namespace vexa::e2e
