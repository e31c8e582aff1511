#include <fstream>

#include <fmt/core.h>

#include "libs/json/writer.h"
#include "src/personalize/pip/pip_window_probe.h"
#include "src/personalize/pip/tests/pip_fixture.h"

namespace vexa::app::personalize {
namespace {

using PipListing = testing::PipFixture;
using testing::kTopmost;

TEST(PipTitle, PhrasesInAnyCaseArePictureInPictureTitles) {
  struct Case {
    std::string_view title;
    bool want;
  };
  const Case cases[] = {
      {"PiP", true},
      {"pip", true},
      {"Pipeline", false},
      {"PIP window", false},
      {"YouTube - PICTURE-IN-PICTURE", true},
      {"Picture in picture", true},
      {"Bild-im-Bild", true},
      {"ピクチャーインピクチャー", true},
      {"КАРТИНКА В КАРТИНКЕ", true},
      {"Incrustation vidéo", true},
      {"Movie", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pip_title(c.title), c.want) << c.title;
}

TEST(PipDisplay, LabelsCarryTheMarkerAndTheSizeWhenBothAreKnown) {
  EXPECT_EQ(format_pip_display("Picture in picture", "chrome", 480, 270, true),
            "[PiP] chrome \u2014 Picture in picture 480x270");
  EXPECT_EQ(format_pip_display("Movie", "player", 0, 270, false), "player \u2014 Movie");
}

TEST(PipProcessName, ImageStemsAreLowerCased) {
  struct Case {
    std::string_view path, want;
  };
  const Case cases[] = {{"C:\\Program Files\\Google\\Chrome.EXE", "chrome"},
                        {"Z:\\usr\\bin\\firefox", "firefox"},
                        {"C:\\x\\.hidden", ".hidden"},
                        {"C:\\x\\..", ".."},
                        {"C:\\x\\archive.tar.gz", "archive.tar"}};
  for (const auto& c : cases) EXPECT_EQ(image_stem_lower(c.path), c.want) << c.path;
}

TEST_F(PipListing, OnlyLikelyWindowsAreListedInAreaThenNameOrder) {
  struct Case {
    std::string_view name;
    Window window;
    bool listed;
  };
  const Case cases[] = {
      {"pip title any size", {.title = "PiP", .pid = 400, .width = 2500, .height = 2000}, true},
      {"browser at the upper bounds", {.title = "Video", .pid = 200, .width = 1920, .height = 1080}, true},
      {"browser one too wide", {.title = "Video", .pid = 200, .width = 1921, .height = 600}, false},
      {"browser one too narrow", {.title = "Video", .pid = 200, .width = 159, .height = 600}, false},
      {"not a browser", {.title = "Video", .pid = 400, .width = 640, .height = 360}, false},
      {"Pipeline", {.title = "Pipeline", .pid = 400}, false},
      {"maximised", {.style = platform::kWsMaximize}, false},
      {"not topmost", {.ex_style = 0}, false},
      {"blank title", {.title = "  \t "}, false},
      {"hidden", {.visible = false}, false},
      {"the program itself", {.pid = 300}, false},
      {"owner without a name", {.pid = 999}, false},
  };
  std::map<std::uint64_t, std::string_view> names;
  for (const auto& c : cases) names[add(c.window)] = c.name;
  auto listed = enumerate_pip_windows(pip_);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string_view> got;
  for (const auto& w : *listed) got.push_back(names[w.hwnd]);
  EXPECT_EQ(got, (std::vector<std::string_view>{"browser at the upper bounds", "pip title any size"}));
}

TEST_F(PipListing, EqualAreasSortByProcessThenTitleIgnoringAsciiCase) {
  const auto b = add({.title = "b Picture in picture", .pid = 400});
  const auto a = add({.title = "A Picture in picture", .pid = 400});
  const auto chrome = add({.title = "pip", .pid = 100});
  const auto small = add({.title = "pip", .pid = 400, .width = 160, .height = 90});
  auto listed = list_likely_pip_windows(pip_);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::uint64_t> got;
  for (const auto& w : *listed) got.push_back(w.hwnd);
  EXPECT_EQ(got, (std::vector<std::uint64_t>{small, chrome, a, b}));
}

TEST_F(PipListing, ASingleWindowIsACandidateWhateverItsZOrder) {
  const auto hwnd = add({.title = "  Meeting  ", .ex_style = 0});
  auto w = inspect_pip_window(pip_, hwnd, nullptr);
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(w->likely_pip);
  EXPECT_EQ(w->title, "Meeting");
  EXPECT_EQ(w->display, "chrome \u2014 Meeting 480x270");
  EXPECT_EQ(json::render(pip_window_json(*w)),
            fmt::format("{{\"hwnd\":\"{}\",\"pid\":100,\"processName\":\"chrome\",\"title\":\"Meeting\",\"width\":480,"
                        "\"height\":270,\"likelyPip\":false,\"display\":\"chrome \u2014 Meeting 480x270\"}}",
                        hwnd));
  EXPECT_FALSE(inspect_pip_window(pip_, 0, nullptr).has_value());
}

TEST_F(PipListing, AFailedEnumerationCarriesTheSystemCode) {
  (void)add({});
  std::ofstream(root_.path() / "windows.enum_error") << 1450;
  auto listed = enumerate_pip_windows(pip_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().error, PipError::WindowEnumerationFailed);
  EXPECT_EQ(listed.error().system->code, 1450u);
}

}  // namespace
}  // namespace vexa::app::personalize
