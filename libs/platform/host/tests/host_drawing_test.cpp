// Drawing on cairo: premultiplied fills, memory fonts and installed families by name, measured
// and drawn text, faults; and layered windows presenting a bitmap and copied, with and without a
// display.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_drawing.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/layered_images.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tests/xvfb.h"

// Last: Xlib's macros would clash with names above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace vexa::platform::host {
namespace {

// The packaged monospaced face (fonts-inconsolata).
const std::filesystem::path kFontFile = "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf";

// Reads the whole font file into memory. When the file cannot be opened the stream is at its end
// at once and the vector comes back empty, so a machine without the font package fails at the
// caller's check of add_memory_font, not here.
std::vector<std::uint8_t> font_bytes() {
  std::ifstream in(kFontFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own root folder and a drawing made on it, so faults and fonts put into the
// folder by one test are never seen by another.
class HostDrawing : public ::testing::Test {
 protected:
  // Loads the font into a private collection and hands out its first family. The local handle to
  // the collection goes away on return, so the callers also exercise a family whose collection
  // handle is gone.
  std::shared_ptr<FontFamily> memory_family() {
    auto collection = drawing_->create_private_collection();
    // The checks here are EXPECT ones because ASSERT macros return without a value and cannot
    // stand in a function that returns one.
    EXPECT_TRUE(collection.has_value());
    const auto bytes = font_bytes();
    EXPECT_EQ(drawing_->add_memory_font(**collection, bytes), DrawStatus::Ok);
    auto families = drawing_->collection_families(**collection, 1);
    EXPECT_TRUE(families.has_value());
    EXPECT_EQ(families->size(), 1u);
    // An empty list becomes nullptr, which callers test with ASSERT_NE before they use the family.
    return families->empty() ? nullptr : families->front();
  }

  // Declared before drawing_, whose initializer already reads root_.path(). Members are destroyed
  // in reverse, so the folder also outlives the fixture's hold on the drawing.
  testing::TempRoot root_;
  std::shared_ptr<Drawing> drawing_ = make_drawing(root_.path());
};

TEST_F(HostDrawing, FillsArePremultipliedAndTheRestStaysTransparent) {
  // Premultiplying scales each colour channel by alpha / 255. For 0x80FF0000 red becomes 255 * 128
  // / 255 = 128, hence 0x80800000. Black has nothing to scale, opaque colours stay as they are,
  // and alpha 0 turns even white into 0.
  const struct {
    std::uint32_t argb;
    std::uint32_t premultiplied;
  } cases[] = {{0x7D000000, 0x7D000000}, {0x80FF0000, 0x80800000}, {0xFF123456, 0xFF123456}, {0x00FFFFFF, 0}};
  for (const auto& c : cases) {
    // A new bitmap for each case, since a half-transparent fill over the previous case's colour
    // would blend with it.
    auto fresh = drawing_->create_bitmap(4, 2).value();
    auto g = drawing_->graphics_of(*fresh).value();
    auto brush = drawing_->create_solid_brush(c.argb).value();
    // The fill covers columns 0 and 1 of both rows. The pixel (1, 1) is its last corner and (3, 0)
    // lies outside, so an area that is one pixel off or ignored shows up below.
    ASSERT_EQ(drawing_->fill_rectangle(*g, *brush, RectF{0, 0, 2, 2}), DrawStatus::Ok);
    const auto image = fresh->pixels();
    EXPECT_EQ(image.at(0, 0), c.premultiplied) << std::hex << c.argb;
    EXPECT_EQ(image.at(1, 1), c.premultiplied) << std::hex << c.argb;
    EXPECT_EQ(image.at(3, 0), 0u);
  }
  EXPECT_EQ(drawing_->create_bitmap(0, 5).error(), DrawStatus::InvalidParameter);
}

// The first fill of a bitmap copies its colour rather than blending it: over transparent black
// both give the same pixels, for every alpha and for edges that cover part of a pixel.
TEST_F(HostDrawing, TheFirstFillOfABitmapGivesThePixelsOfABlendedFill) {
  const std::uint32_t colours[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x123456, 0x7F80FE};
  // The second area has fractional edges: it runs from x 0.5 to 4.8 and from y 0.25 to 2.35.
  // Column 0 is half covered and row 2 only to 0.35, so coverage and alpha act together there.
  const RectF areas[] = {{0, 0, 6, 3}, {0.5f, 0.25f, 4.3f, 2.1f}};
  // Alpha 0 adds nothing to the pixels, but filling with it still counts as a bitmap's first fill.
  auto transparent = drawing_->create_solid_brush(0).value();
  // The alphas run 0, 5, ... 255, so both ends are included. With 5 colours, 52 alphas and 2 areas
  // that makes 520 comparisons.
  for (const auto colour : colours)
    for (std::uint32_t alpha = 0; alpha < 256; alpha += 5)
      for (const auto& area : areas) {
        auto brush = drawing_->create_solid_brush(alpha << 24 | colour).value();
        auto first = drawing_->create_bitmap(6, 3).value();
        auto blended = drawing_->create_bitmap(6, 3).value();
        auto g1 = drawing_->graphics_of(*first).value();
        auto g2 = drawing_->graphics_of(*blended).value();
        ASSERT_EQ(drawing_->fill_rectangle(*g1, *brush, area), DrawStatus::Ok);
        // Uses up the first fill of this bitmap so that the next one is blended. Without it both
        // bitmaps would take the copying path and the comparison would prove nothing.
        ASSERT_EQ(drawing_->fill_rectangle(*g2, *transparent, RectF{0, 0, 6, 3}), DrawStatus::Ok);
        ASSERT_EQ(drawing_->fill_rectangle(*g2, *brush, area), DrawStatus::Ok);
        ASSERT_EQ(first->pixels().pixels, blended->pixels().pixels)
            << std::hex << (alpha << 24 | colour) << " at x " << area.x;
      }
}

// Checks measuring against drawing: the box measure_string answers for a text must hold the pixels
// draw_string later sets for the same text, font, format and layout.
TEST_F(HostDrawing, MemoryFontMeasuresAdvanceAndLineHeightAndDrawsInsideItsBox) {
  auto family = memory_family();
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->name(), "Inconsolata");
  auto font = drawing_->create_font(*family, 24.0f).value();
  auto format = drawing_->generic_default_format().value();
  auto bitmap = drawing_->create_bitmap(120, 40).value();
  auto graphics = drawing_->graphics_of(*bitmap).value();
  // Set before both measuring and drawing, so the two work under the same hint.
  ASSERT_EQ(drawing_->set_text_rendering_hint(*graphics, kTextRenderingHintAntiAlias), DrawStatus::Ok);

  // A layout of zero width and height gives only the origin and sets no limit: the text is still
  // measured at its full size, with its box starting at (2, 3).
  const auto one = drawing_->measure_string(*graphics, "M", *font, *format, RectF{2, 3, 0, 0}).value();
  const auto four = drawing_->measure_string(*graphics, "MMMM", *font, *format, RectF{2, 3, 0, 0}).value();
  EXPECT_EQ(one.x, 2.0f);
  EXPECT_EQ(one.y, 3.0f);
  EXPECT_GT(one.width, 5.0f);
  EXPECT_FLOAT_EQ(four.width, 4 * one.width);  // monospaced, unhinted advances
  EXPECT_GT(one.height, 20.0f);
  EXPECT_LT(one.height, 40.0f);
  // The height is that of a line and does not depend on how many characters the line has.
  EXPECT_EQ(four.height, one.height);

  auto white = drawing_->create_solid_brush(0xFFFFFFFF).value();
  ASSERT_EQ(drawing_->draw_string(*graphics, "MMMM", *font, *format, RectF{2, 3, 0, 0}, *white), DrawStatus::Ok);
  const auto image = bitmap->pixels();
  int opaque = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // The box may end within a pixel, so one more column and row are allowed. With a width of
      // 47.5 the columns 2 to 50 count as inside. Left and top get no such allowance.
      const bool inside = x >= 2 && x < 2 + four.width + 1 && y >= 3 && y < 3 + four.height + 1;
      // Only a fully covered pixel reaches opaque white. Antialiased edges hold less, so the count
      // shows that solid strokes were drawn and not merely faint traces.
      if (image.at(x, y) == 0xFFFFFFFF) ++opaque;
      if (!inside) {
        EXPECT_EQ(image.at(x, y), 0u) << x << "," << y;
      }
    }
  EXPECT_GT(opaque, 20);
  // The explicit length 3 keeps the NUL inside the text. Built from the bare literal, the view
  // would end at the NUL and be the valid text "a".
  EXPECT_EQ(drawing_->measure_string(*graphics, std::string_view("a\0b", 3), *font, *format, {}).error(),
            DrawStatus::InvalidParameter);
}

TEST_F(HostDrawing, InstalledFamiliesAreFoundByExactNameIncludingTheRootsFontsFolder) {
  // A missing family is an error and not replaced by a similar one, and the next line shows that
  // the beginning of a family's name is not enough either.
  EXPECT_EQ(drawing_->installed_family("Consolas").error(), DrawStatus::FontFamilyNotFound);
  EXPECT_EQ(drawing_->installed_family("Inconsol").error(), DrawStatus::FontFamilyNotFound);
  // A family put into the fonts folder after the drawing was made is found.
  std::filesystem::create_directories(root_.path() / "fonts");
  // The copy's file name starts with Consolas, while the lookup below asks for the family name
  // that the font itself carries.
  std::filesystem::copy_file(kFontFile, root_.path() / "fonts" / "Consolas-stand-in.otf");
  auto found = drawing_->installed_family("Inconsolata");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->name(), "Inconsolata");
  EXPECT_TRUE(drawing_->create_font(**found, 12.0f).has_value());
}

TEST_F(HostDrawing, FaultsAnswerTheirStatusNumbers) {
  // The table and the drawing share no object, only the root folder: what is set here reaches
  // drawing_ through files.
  FaultTable faults(root_.path());
  // The number is the status to answer and the one after it how many calls it is good for. Here 2
  // comes back as InvalidParameter, 3 as OutOfMemory and 14 as FontFamilyNotFound.
  ASSERT_TRUE(faults.set("drawing", "add_memory_font", 2, 1));
  ASSERT_TRUE(faults.set("drawing", "private_collection", 3, 1));
  // The last argument narrows the fault to calls about this name.
  ASSERT_TRUE(faults.set("drawing", "installed_family", 14, std::nullopt, "Inconsolata"));
  EXPECT_EQ(drawing_->create_private_collection().error(), DrawStatus::OutOfMemory);
  // The single use was taken by the call above, so the same call now goes through.
  auto collection = drawing_->create_private_collection().value();
  const auto bytes = font_bytes();
  EXPECT_EQ(drawing_->add_memory_font(*collection, bytes), DrawStatus::InvalidParameter);
  EXPECT_EQ(drawing_->add_memory_font(*collection, bytes), DrawStatus::Ok);
  EXPECT_EQ(drawing_->installed_family("Inconsolata").error(), DrawStatus::FontFamilyNotFound);
  const std::uint8_t garbage[] = {1, 2, 3, 4};
  // No fault is left for this call: the status comes from the bytes themselves, which are no font.
  EXPECT_EQ(drawing_->add_memory_font(*collection, garbage), DrawStatus::FileNotFound);
}

// A paint looks at the fault folder once, when its graphics is made: a fault set while a graphics
// is drawn on fails the calls of the next graphics. With a fault set already, calls see each
// change at once, as every other call does.
TEST_F(HostDrawing, FaultsOfTheCallsOnAGraphicsApplyFromTheNextGraphics) {
  auto family = memory_family();
  ASSERT_NE(family, nullptr);
  auto font = drawing_->create_font(*family, 12.0f).value();
  auto format = drawing_->generic_default_format().value();
  auto brush = drawing_->create_solid_brush(0xFFFFFFFF).value();
  auto bitmap = drawing_->create_bitmap(40, 20).value();
  FaultTable faults(root_.path());
  struct Statuses {
    DrawStatus fill, measure, draw;
  };
  // Makes each of the three calls once on the given graphics and gathers their statuses. Measuring
  // runs first, then the braces evaluate the fill before the draw. One round therefore takes
  // exactly one use of a counted fault.
  auto calls_on = [&](DrawGraphics& graphics) {
    auto measured = drawing_->measure_string(graphics, "M", *font, *format, {});
    return Statuses{drawing_->fill_rectangle(graphics, *brush, RectF{0, 0, 1, 1}),
                    measured ? DrawStatus::Ok : measured.error(),
                    drawing_->draw_string(graphics, "M", *font, *format, {}, *brush)};
  };

  // Must be made before the faults are set, as the moment of its making is what the test is about.
  auto before = drawing_->graphics_of(*bitmap).value();  // an empty fault folder
  ASSERT_TRUE(faults.set("drawing", "fill", 2));
  ASSERT_TRUE(faults.set("drawing", "measure", 3));
  ASSERT_TRUE(faults.set("drawing", "draw", 7, 1));
  const auto old = calls_on(*before);
  EXPECT_EQ(old.fill, DrawStatus::Ok);
  EXPECT_EQ(old.measure, DrawStatus::Ok);
  EXPECT_EQ(old.draw, DrawStatus::Ok);

  // Made from the same bitmap, so only the time of making separates it from the graphics above.
  auto after = drawing_->graphics_of(*bitmap).value();
  const auto failed = calls_on(*after);
  EXPECT_EQ(failed.fill, DrawStatus::InvalidParameter);
  EXPECT_EQ(failed.measure, DrawStatus::OutOfMemory);
  EXPECT_EQ(failed.draw, DrawStatus::Win32Error);
  EXPECT_EQ(drawing_->draw_string(*after, "M", *font, *format, {}, *brush), DrawStatus::Ok);  // its one use taken
  // This graphics was made with faults present, so it keeps looking: the cleared fill works again
  // at once while measuring, still set, goes on failing.
  faults.clear("drawing", "fill");
  EXPECT_EQ(drawing_->fill_rectangle(*after, *brush, RectF{0, 0, 1, 1}), DrawStatus::Ok);
  EXPECT_EQ(drawing_->measure_string(*after, "M", *font, *format, {}).error(), DrawStatus::OutOfMemory);

  faults.clear_all("drawing");
  auto cleared = drawing_->graphics_of(*bitmap).value();
  const auto passed = calls_on(*cleared);
  EXPECT_EQ(passed.fill, DrawStatus::Ok);
  EXPECT_EQ(passed.measure, DrawStatus::Ok);
  EXPECT_EQ(passed.draw, DrawStatus::Ok);
}

// A 3 x 2 picture with opaque, half-transparent and transparent pixels.
PixelImage sample_image() { return PixelImage{3, 2, {0xFFFFFFFF, 0x7D000000, 0, 0xFF102030, 0x80800000, 0xFF000000}}; }

// Runs each test twice, with the parameter true on an Xvfb display and false without a display,
// where presented images are kept as files under the root.
class LayeredWindow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string display = testing::start_display_if(GetParam(), xvfb_);
    if (GetParam()) {
      ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    }
    windows_ = make_window_system(root_.path(), display);
    // The procedure reads windows_ whenever a message arrives, so windows_ has to be assigned
    // before any window of this class exists. It captures the fixture, which outlives the test
    // body.
    ASSERT_TRUE(windows_->register_class("Layered", [this](Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) {
      return windows_->def_window_proc(w, m, wp, lp);
    }));
  }
  // The order matters at the end: members go in reverse, so the window system is released first,
  // then the root folder, then the display it was connected to.
  std::optional<testing::Xvfb> xvfb_;
  testing::TempRoot root_;
  std::shared_ptr<WindowSystem> windows_;
};

TEST_P(LayeredWindow, PresentsTheImageAndReadsItBack) {
  CreateWindowParams p;
  p.ex_style = kWsExLayered | kWsExTransparent | kWsExTopmost | kWsExNoActivate;
  p.class_name = "Layered";
  p.style = kWsPopup | kWsVisible;
  p.x = 10;
  p.y = 20;
  p.width = 3;
  p.height = 2;
  const Hwnd window = windows_->create_window(p).value();
  // Only says something without a display, where a window that has not presented has no image.
  // With a display the condition is false whatever is read.
  EXPECT_FALSE(presented_image(*windows_, window).has_value() && !GetParam());

  const auto image = sample_image();
  ASSERT_TRUE(windows_->update_layered_window(window, image).has_value());
  EXPECT_EQ(presented_image(*windows_, window).value(), image);
  // A present of another size leaves the window's size alone.
  ASSERT_TRUE(windows_->update_layered_window(window, PixelImage{1, 1, {0xFF0000FF}}).has_value());
  // A Rect holds edges, not sizes: 10 + 3 = 13 and 20 + 2 = 22. The 1 x 1 image above has not
  // shrunk it.
  EXPECT_EQ(windows_->window_rect(window).value(), (Rect{10, 20, 13, 22}));
  if (!GetParam()) {
    EXPECT_TRUE(std::filesystem::exists(layered_image_path(root_.path(), window)));
  }

  // A 2 x 2 image needs four pixels and this one has three, so it is refused before the window is
  // destroyed below.
  EXPECT_EQ(windows_->update_layered_window(window, PixelImage{2, 2, {1, 2, 3}}).error().code, 87u);
  ASSERT_TRUE(windows_->destroy_window(window).has_value());
  EXPECT_EQ(windows_->update_layered_window(window, image).error().code, kErrorInvalidWindowHandle);
}

TEST_P(LayeredWindow, AThumbnailDrawsItsSourceScaledAndPrintWindowCopiesIt) {
  auto make = [&](std::int32_t width, std::int32_t height) {
    CreateWindowParams p;
    p.class_name = "Layered";
    p.style = kWsPopup | kWsVisible;
    p.width = width;
    p.height = height;
    return windows_->create_window(p).value();
  };
  const Hwnd source = make(2, 1);
  const Hwnd destination = make(4, 2);
  // One opaque red pixel and one half-transparent blue one, already premultiplied, so alpha has to
  // survive both the copy and the scaling.
  ASSERT_TRUE(windows_->update_layered_window(source, PixelImage{2, 1, {0xFFFF0000, 0x80000080}}).has_value());
  EXPECT_EQ(windows_->print_window(source, kPwRenderFullContent).value(), (PixelImage{2, 1, {0xFFFF0000, 0x80000080}}));

  const auto id = windows_->register_thumbnail(destination, source).value();
  EXPECT_EQ(windows_->thumbnail_source_size(id).value(), (std::pair{2, 1}));
  ThumbnailProperties p;
  // The flags name the fields that count. Opacity is flagged but never assigned, so the struct's
  // default applies, and the unchanged colours below show that it dims nothing.
  p.flags = kDwmTnpRectDestination | kDwmTnpRectSource | kDwmTnpOpacity | kDwmTnpVisible;
  p.destination = Rect{0, 0, 4, 2};
  p.source = Rect{0, 0, 2, 1};
  p.visible = true;
  ASSERT_TRUE(windows_->update_thumbnail_properties(id, p).has_value());
  const std::uint32_t r = 0xFFFF0000, b = 0x80000080;
  // Doubling both directions turns each source pixel into a 2 x 2 block. The colours are repeated
  // and not mixed at the border between them.
  EXPECT_EQ(presented_image(*windows_, destination).value(), (PixelImage{4, 2, {r, r, b, b, r, r, b, b}}));

  EXPECT_TRUE(windows_->unregister_thumbnail(id).has_value());
  // An id is good until it is unregistered once. After that both calls refuse it.
  EXPECT_EQ(windows_->unregister_thumbnail(id).error().code, kEInvalidArg);
  EXPECT_EQ(windows_->update_thumbnail_properties(id, p).error().code, kEInvalidArg);

  // Composition off: no thumbnail.
  std::filesystem::create_directories(root_.path() / "desktop");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call. windows_ was made earlier and still notices the change.
  std::ofstream(root_.path() / "desktop" / "composition") << "0";
  EXPECT_FALSE(windows_->composition_enabled().value());
  EXPECT_EQ(windows_->register_thumbnail(destination, source).error().code, kDwmECompositionDisabled);
  // Composition is still off here, so this answer shows that the source handle is checked before
  // composition is.
  EXPECT_EQ(windows_->register_thumbnail(destination, 12345).error().code, kEInvalidArg);
}

// A copy that cannot read what the window shows fails rather than showing transparency; without
// a display a window that never presented is still copied as transparency.
TEST_P(LayeredWindow, PrintWindowFailsWhenTheWindowsPixelsCannotBeRead) {
  if (!GetParam()) {
    CreateWindowParams p;
    p.class_name = "Layered";
    p.style = kWsPopup | kWsVisible;
    p.width = 3;
    p.height = 2;
    const Hwnd window = windows_->create_window(p).value();
    EXPECT_EQ(windows_->print_window(window, kPwRenderFullContent).value(),
              (PixelImage{3, 2, std::vector<std::uint32_t>(6, 0)}));
    // Nothing was presented, so the folder for the images may not be there yet.
    std::filesystem::create_directories(layered_image_path(root_.path(), window).parent_path());
    std::ofstream(layered_image_path(root_.path(), window)) << "not a picture";
    // An image that exists but cannot be decoded is an error, unlike the missing one above that
    // gave six zero pixels.
    EXPECT_EQ(windows_->print_window(window, kPwRenderFullContent).error().code, 13u);
    return;
  }
  // Windows of another client: one never mapped, one without pixels at all.
  Display* other = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(other, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window unmapped = XCreateWindow(other, DefaultRootWindow(other), 0, 0, 4, 3, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect, &attributes);
  // X requires depth 0 and border 0 for an InputOnly window, unlike the window above, which copies
  // its depth from the parent.
  const Window input_only = XCreateWindow(other, DefaultRootWindow(other), 0, 0, 4, 3, 0, 0, InputOnly, CopyFromParent,
                                          CWOverrideRedirect, &attributes);
  // Mapped so that its copy can fail only for want of pixels, and not for being hidden like the
  // other one.
  XMapWindow(other, input_only);
  // Waits until the server has handled the requests. Without it they could still sit in this
  // client's buffer when windows_ asks about the windows.
  XSync(other, False);
  for (const Window w : {unmapped, input_only}) {
    SCOPED_TRACE(w == unmapped ? "unmapped" : "input only");
    // Both windows are known and measurable, so the failure of the copy is not that of a bad
    // handle.
    EXPECT_EQ(windows_->window_rect(w).value(), (Rect{0, 0, 4, 3}));
    EXPECT_FALSE(windows_->print_window(w, kPwRenderFullContent).has_value());
  }
  // Shown, the same window is copied.
  XMapWindow(other, unmapped);
  XSync(other, False);
  const auto copy = windows_->print_window(unmapped, kPwRenderFullContent);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->width, 4);
  // Closing the connection destroys this client's windows, so it comes after the last copy.
  XCloseDisplay(other);
}

// The names end up as suffixes such as Headless, which tells the two runs apart in the results and
// in test filters.
INSTANTIATE_TEST_SUITE_P(Displays, LayeredWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xvfb" : "Headless"; });

}  // namespace
}  // namespace vexa::platform::host
