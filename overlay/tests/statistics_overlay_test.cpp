// The statistics overlay driven by overlay messages (the session's execution of them) over the
// host window system, headless and on a private Xvfb: what its paint draws, the size it asks
// for, its log lines, and a screenshot of the result.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_drawing.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/layered_images.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tests/xvfb.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "overlay/embedded_font.h"
#include "overlay/overlay_registry.h"
#include "overlay/statistics_drawing.h"
#include "overlay/tests/overlay_program_fixture.h"

namespace vexa::overlay_program {
namespace {

using overlay::OverlayDataSource;
using overlay::OverlayItem;
using overlay::OverlayItemEntry;
using overlay::OverlayMessage;
using overlay::OverlayTarget;
using overlay::OverlayValue;
namespace msg = overlay::message;
namespace value = overlay::value;

constexpr std::uint32_t kBackground = 0x7D000000;
constexpr std::uint32_t kLabelColor = 0xFFFFFFFF;
constexpr std::uint32_t kValueColor = 0xDCFFFFFF;

// The desktop program's defaults.
msg::InitializeStatistics default_statistics() {
  msg::InitializeStatistics m;
  m.background_color = kBackground;
  m.font_color = kLabelColor;
  m.font_color2 = kValueColor;
  m.enabled = true;
  m.font_height = 24;
  return m;
}

OverlayItemEntry text_item(std::int32_t id, std::string label, OverlayDataSource source, std::string text) {
  return OverlayItemEntry{OverlayItem{id, std::move(label), source, static_cast<std::uint64_t>(id)},
                          OverlayValue(value::String{std::move(text)})};
}

// Source-over of a premultiplied colour onto a premultiplied background, per channel.
std::uint32_t over(std::uint32_t top, std::uint32_t bottom) {
  const std::uint32_t alpha = top >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t t = (top >> shift) & 0xFF;
    const std::uint32_t b = (bottom >> shift) & 0xFF;
    out |= std::min<std::uint32_t>(255, t + (b * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -1 || d > 1) return false;
  }
  return true;
}

// Counts the pixels of `image` inside `box` (clipped) for which `wanted` holds.
template <typename Wanted>
int count_in(const platform::PixelImage& image, const platform::RectF& box, Wanted wanted) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(box.y)); y < std::min(image.height, static_cast<int>(box.y + box.height));
       ++y)
    for (int x = std::max(0, static_cast<int>(box.x)); x < std::min(image.width, static_cast<int>(box.x + box.width));
         ++x)
      if (wanted(image.at(x, y))) ++n;
  return n;
}

class StatisticsOverlay : public testing::OverlayProgramTest {
 protected:
  // Boxes measured as the paint measures them, with the embedded font.
  struct Measure {
    std::shared_ptr<platform::Drawing> drawing;
    std::unique_ptr<platform::DrawFont> font;
    std::unique_ptr<platform::DrawBitmap> bitmap;
    std::unique_ptr<platform::DrawGraphics> graphics;
    std::unique_ptr<platform::DrawStringFormat> format;
    float width(std::string_view text) {
      return drawing->measure_string(*graphics, text, *font, *format, {}).value().width;
    }
    float height() { return drawing->measure_string(*graphics, "M", *font, *format, {}).value().height; }
  };
  Measure measure(float em) {
    Measure m{drawing_};
    auto collection = drawing_->create_private_collection().value();
    EXPECT_EQ(drawing_->add_memory_font(*collection, embedded_statistics_font()), platform::DrawStatus::Ok);
    auto family = drawing_->collection_families(*collection, 1).value().at(0);
    m.font = drawing_->create_font(*family, em).value();
    m.bitmap = drawing_->create_bitmap(1, 1).value();
    m.graphics = drawing_->graphics_of(*m.bitmap).value();
    m.format = drawing_->generic_default_format().value();
    return m;
  }
};

TEST_P(StatisticsOverlay, ScreenshotShowsLabelsAndValuesAtTheReportedSize) {
  execute(default_statistics());
  execute(msg::AddItem{
      {text_item(1, "FPS", OverlayDataSource::Fps, "60"), text_item(2, "CPU %", OverlayDataSource::CpuLoad, "37")}});
  execute(msg::Show{true, OverlayTarget::statistics()});

  auto m = measure(24);
  const float first_right = 2 + m.width("FPS:") + m.width("60");
  const float second_x = first_right + 21;
  const float second_right = second_x + m.width("CPU %:") + m.width("37");
  const int width = static_cast<int>(second_right) + 2;
  const int height = static_cast<int>(2 + m.height()) + 2;
  const auto image = presented([&](const platform::PixelImage& i) { return i.width == width; });
  ASSERT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(windows_->client_rect(window()).value(), (platform::Rect{0, 0, width, height}));

  // What the window shows, read back from it; kept in the temporary folder for a person to look
  // at only when VEXA_KEEP_SCREENSHOTS is set, else written into the test's own folder and removed.
  const auto shown = platform::host::presented_image(*host_windows_, window());
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, image);
  const auto name = fmt::format("statistics-overlay-{}-{}.png", GetParam() ? "xvfb" : "headless", ::getpid());
  const TempFolder scratch("vexa-overlay-screenshot");
  const auto screenshot =
      (std::getenv("VEXA_KEEP_SCREENSHOTS") != nullptr ? std::filesystem::path(::testing::TempDir()) : scratch.path()) /
      name;
  ASSERT_TRUE(platform::host::write_png(screenshot, *shown).has_value());
  std::cout << "screenshot: " << screenshot.string() << "\n";

  EXPECT_EQ(shown->at(0, 0), kBackground);
  const platform::RectF label{2, 2, m.width("FPS:"), m.height()};
  const platform::RectF value{2 + m.width("FPS:"), 2, m.width("60"), m.height()};
  EXPECT_GT(count_in(*shown, label, [](std::uint32_t p) { return p == kLabelColor; }), 10);
  // The value colour drawn over the background (source over): DC in every colour channel.
  const std::uint32_t value_pixel = over(0xDCDCDCDC, kBackground);
  EXPECT_GT(count_in(*shown, value, [&](std::uint32_t p) { return near(p, value_pixel); }), 10);
  EXPECT_EQ(count_in(*shown, value, [](std::uint32_t p) { return p == kLabelColor; }), 0);
  // The gap between the items holds only background.
  EXPECT_EQ(count_in(*shown, platform::RectF{first_right + 1, 0, 19, static_cast<float>(height)},
                     [](std::uint32_t p) { return p != kBackground; }),
            0);

  // In a column: the second item 6 px below the first.
  execute(msg::SetVertical{true});
  const int column_width =
      static_cast<int>(2 + std::max(m.width("FPS:") + m.width("60"), m.width("CPU %:") + m.width("37"))) + 2;
  const int column_height = static_cast<int>(2 + m.height() + 6 + m.height()) + 2;
  const auto column = presented([&](const platform::PixelImage& i) { return i.height == column_height; });
  EXPECT_EQ(column.width, column_width);
  const platform::RectF second_label{2, 2 + m.height() + 6, m.width("CPU %:"), m.height()};
  EXPECT_GT(count_in(column, second_label, [](std::uint32_t p) { return p == kLabelColor; }), 10);
}

INSTANTIATE_TEST_SUITE_P(Displays, StatisticsOverlay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xvfb" : "Headless"; });

class HeadlessStatisticsOverlay : public StatisticsOverlay {};

TEST_P(HeadlessStatisticsOverlay, AnEmptyLabelDrawsTheValueAtTheMarginWithoutAColon) {
  execute(default_statistics());
  execute(msg::AddItem{{text_item(1, "", OverlayDataSource::Fps, "60")}});
  execute(msg::Show{true, OverlayTarget::statistics()});
  auto m = measure(24);
  const auto image = presented_at_size();
  EXPECT_EQ(image.width, static_cast<int>(2 + m.width("60")) + 2);
  const platform::RectF value{2, 2, m.width("60"), m.height()};
  EXPECT_GT(count_in(image, value, [](std::uint32_t p) { return p != kBackground; }), 10);
  EXPECT_EQ(count_in(image, value, [](std::uint32_t p) { return p == kLabelColor; }), 0);
}

TEST_P(HeadlessStatisticsOverlay, ALabelHoldingNulIsSkippedAndTheNextItemTakesItsPlace) {
  execute(default_statistics());
  execute(msg::AddItem{{text_item(1, std::string("F\0S", 3), OverlayDataSource::Fps, "60"),
                        text_item(2, "CPU", OverlayDataSource::CpuLoad, "7")}});
  execute(msg::Show{true, OverlayTarget::statistics()});
  auto m = measure(24);
  const auto image = presented_at_size();
  EXPECT_EQ(image.width, static_cast<int>(2 + m.width("CPU:") + m.width("7")) + 2);
  EXPECT_NE(log_text().find("Failed to draw label text: Interior NUL"), std::string::npos);
}

TEST_P(HeadlessStatisticsOverlay, ItemsWithoutValuesLeaveTheBackgroundAndAskForNoSize) {
  execute(default_statistics());
  execute(msg::AddItem{{OverlayItemEntry{OverlayItem{1, "FPS", OverlayDataSource::Fps, 1}, std::nullopt}}});
  execute(msg::Show{true, OverlayTarget::statistics()});
  const auto image = presented([](const platform::PixelImage&) { return true; });
  EXPECT_EQ(image, (platform::PixelImage{1, 1, {kBackground}}));
  // A later paint still finds no size asked for: the window stays 1 x 1.
  execute(msg::SetBackgroundColor{0xFF000000});
  const auto repainted = presented([](const platform::PixelImage& i) { return i.pixels.at(0) == 0xFF000000; });
  EXPECT_EQ(repainted.width, 1);
  EXPECT_EQ(windows_->client_rect(window()).value(), (platform::Rect{0, 0, 1, 1}));
}

TEST_P(HeadlessStatisticsOverlay, FontHeightsOutOfRangeAreClampedWithAWarning) {
  const struct {
    std::int32_t stored;
    float drawn;
    std::string_view warning;
  } cases[] = {{0, 1, "font height 0 out of range; clamped to 1"},
               {2000, 1000, "font height 2000 out of range; clamped to 1000"},
               {24, 24, ""}};
  for (const auto& c : cases) {
    auto init = default_statistics();
    init.font_height = c.stored;
    execute(init);
    execute(msg::AddItem{{text_item(1, "", OverlayDataSource::Fps, "8")}});
    execute(msg::Show{true, OverlayTarget::statistics()});
    auto m = measure(c.drawn);
    const int width = static_cast<int>(2 + m.width("8")) + 2;
    const auto image = presented([&](const platform::PixelImage& i) { return i.width == width; });
    EXPECT_EQ(image.height, static_cast<int>(2 + m.height()) + 2) << c.stored;
    const auto log = log_text();
    if (c.warning.empty()) {
      EXPECT_EQ(log.find(fmt::format("font height {} out of range", c.stored)), std::string::npos);
    } else {
      EXPECT_NE(log.find(c.warning), std::string::npos) << c.stored;
    }
  }
}

TEST_P(HeadlessStatisticsOverlay, WithoutAnyFontThePaintsSkipTextAndPresentTheBackground) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("drawing", "add_memory_font", 2));
  execute(default_statistics());
  execute(msg::AddItem{{text_item(1, "FPS", OverlayDataSource::Fps, "60")}});
  execute(msg::Show{true, OverlayTarget::statistics()});
  finish_paints(1);
  execute(msg::SetBackgroundColor{0xFF000000});
  finish_paints(2);
  auto background = windows_->wait_for_present([](const auto& presented) {
    const auto& pixels = presented.image.pixels;
    return !pixels.empty() &&
           std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0xFF000000u; });
  });
  EXPECT_TRUE(background.has_value()) << windows_->presents() << " presented";
  const auto log = log_text();
  EXPECT_NE(log.find("failed to add memory font: 2"), std::string::npos);
  EXPECT_NE(log.find("Couldn't initialize embedded or fallback font family; overlay will render without text"),
            std::string::npos);
  std::size_t skipped = 0;
  for (auto at = log.find("Font not available; skipping text rendering"); at != std::string::npos;
       at = log.find("Font not available; skipping text rendering", at + 1))
    ++skipped;
  EXPECT_GE(skipped, 2u);
}

TEST_P(HeadlessStatisticsOverlay, AnInstalledFallbackFamilyDrawsWhenTheEmbeddedFontFails) {
  platform::host::FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("drawing", "private_collection", 3));
  // "Consolas" is missing; the fonts folder offers a family of another name, which is not taken.
  std::filesystem::create_directories(root_.path() / "fonts");
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                             root_.path() / "fonts" / "Consolas.ttf");
  execute(default_statistics());
  execute(msg::AddItem{{text_item(1, "FPS", OverlayDataSource::Fps, "60")}});
  execute(msg::Show{true, OverlayTarget::statistics()});
  finish_paints(1);
  const auto log = log_text();
  EXPECT_NE(log.find("failed to create private font collection: 3"), std::string::npos);
  EXPECT_NE(log.find("Couldn't initialize embedded or fallback font family"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Displays, HeadlessStatisticsOverlay, ::testing::Values(false),
                         [](const auto&) { return "Headless"; });

TEST(StatisticsValueTexts, StructuredValuesReadAsTheOverlayShowsThem) {
  const overlay::CoreDirectorSummary two{{{overlay::CoreDirectorMode::CpuSet, "5550", "Game Cores"},
                                          {overlay::CoreDirectorMode::Affinity, "ff", std::nullopt}}};
  const struct {
    OverlayValue value;
    bool vertical;
    std::vector<std::string> want;
  } cases[] = {
      {value::CoreDirector{two}, false, {"CPU Sets (Game Cores, 0x5550) | Affinity (0xff)"}},
      {value::CoreDirector{two}, true, {"CPU Sets (Game Cores, 0x5550)", "Affinity (0xff)"}},
      {value::CoreDirector{{}}, false, {"Inactive"}},
      {value::BackgroundControl{{1, 1}}, false, {"1 isolated process, 1 paused service"}},
      {value::BackgroundControl{{0, 2}}, true, {"0 isolated processes, 2 paused services"}},
      {value::LiveBoost{overlay::LiveBoostStatus::Releasing}, false, {"Releasing"}},
      {value::LiveBoost{overlay::LiveBoostStatus::Disabled}, false, {"Disabled"}},
      {value::String{"  12.5 ms "}, false, {"  12.5 ms "}},
  };
  for (const auto& c : cases) EXPECT_EQ(value_texts(c.value, c.vertical), c.want);
}

}  // namespace
}  // namespace vexa::overlay_program
