/*
 * Runs icon extraction against a host shell and files written to its drive C:, then decodes the
 * returned data URLs and compares pixels, sizes and log lines. The main path is a chain: the jumbo
 * picture first, then the file's own icon resources, then the standard large icon. Several tests
 * break one stage to see the next take over. Two colour orders meet here: the helpers that build
 * pictures store blue first, while decoded pictures hold red first. The fixture's destructor
 * expects no live handles, so a test that obtains an icon handle must destroy it.
 */
#include "src/icons/windows/icon_extraction.h"

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/utf16.h"
#include "src/icons/tests/icon_test_support.h"

namespace vexa::app::icons {
namespace {

using testing::all_pixels;
using testing::IconFixture;
using vexa::testing::Bytes;
using vexa::testing::dib_icon;
using vexa::testing::ico_file;
using vexa::testing::icon_group_resources;
using vexa::testing::pe_file;
using vexa::testing::solid_dib_icon;

// Takes red, green, blue but stores blue, green, red and an opaque alpha, so (1, 1, 255, 0, 0)
// yields the bytes 0, 0, 255, 255. The mask has one zero per pixel, which places the whole picture
// inside the shape.
platform::host::IconPicture solid_picture(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                          std::uint8_t b) {
  platform::host::IconPicture p{w, h, {}, std::vector<std::uint8_t>(std::size_t(w) * h, 0)};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) p.bgra.insert(p.bgra.end(), {b, g, r, 255});
  return p;
}

class IconExtraction : public IconFixture {};

TEST_F(IconExtraction, OneRedPixelBecomesAnRgbaPngDataUrlOfThatPixel) {
  const platform::IconHandle icon = shell_->create_icon(solid_picture(1, 1, 255, 0, 0));
  auto image = icon_to_image(services_, icon);
  // Conversion leaves the handle with the caller. The image is inspected after the icon is gone,
  // so it must not depend on it.
  ASSERT_TRUE(shell_->destroy_icon(icon));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->height, 1u);
  // Bounds are inclusive: a single pixel starts and ends at 0.
  EXPECT_EQ(image->bounds, (VisibleBounds{0, 0, 0, 0}));
  const auto decoded = decode_url(image->data_url);
  EXPECT_EQ(decoded.width, 1u);
  EXPECT_EQ(decoded.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST_F(IconExtraction, RedIconFileAndExecutableGiveAnAllRedPicture) {
  // solid_dib_icon takes its colour as blue, green, red after the size, so 0, 0, 255 is red.
  const auto ico = ico_file({{1, 1, 32, solid_dib_icon(1, 0, 0, 255)}});
  const auto exe = pe_file(icon_group_resources({{{1, 1, 32, solid_dib_icon(1, 0, 0, 255)}}}));
  for (const auto& path : {make_file("C:\\Icons\\red.ico", ico), make_file("C:\\Games\\Red.exe", exe)}) {
    SCOPED_TRACE(path);
    auto url = extract_jumbo_icon(services_, path);
    ASSERT_TRUE(url.has_value());
    const auto picture = decode_url(*url);
    EXPECT_GT(picture.width, 1u);
    EXPECT_TRUE(all_pixels(picture, 255, 0, 0, 255));
  }
}

TEST_F(IconExtraction, JumboOfASmallIconIsRefusedAndTheResourceIconIsUsed) {
  capture_log();
  // A 48 pixel icon sits unscaled in the corner of the jumbo canvas, giving bounds from 0 to 47 on
  // both axes. That counts as padding, so the resource step supplies a picture that fills all 256
  // pixels.
  const auto path = make_file("C:\\Games\\Small\\small.exe",
                              pe_file(icon_group_resources({{{48, 48, 32, solid_dib_icon(48, 0, 255, 0)}}})));
  auto url = extract_jumbo_icon(services_, path);
  ASSERT_TRUE(url.has_value());
  const std::string log = log_text();
  EXPECT_NE(log.find("Rejecting jumbo icon with visible bounds Some((0, 0, 47, 47)), trying resources for: "
                     "C:\\Games\\Small\\small.exe"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Successfully extracted 256x256 icon from resources"), std::string::npos);
  EXPECT_NE(log.find("Successfully extracted icon from resources for: C:\\Games\\Small\\small.exe"), std::string::npos);
  const auto picture = decode_url(*url);
  EXPECT_EQ(picture.width, 256u);
  EXPECT_TRUE(all_pixels(picture, 0, 255, 0, 255));
}

TEST_F(IconExtraction, OversizedOrMonochromeJumboFailsConversionAndTheNextMethodIsTried) {
  capture_log();
  const auto exe = pe_file(icon_group_resources({{{32, 32, 32, solid_dib_icon(32, 255, 0, 0)}}}));
  const auto big = make_file("C:\\Games\\Big.exe", exe);
  const auto mono = make_file("C:\\Games\\Mono.exe", exe);
  // 600 exceeds the limit of 512 on each side, so conversion fails before the picture's colour
  // could matter.
  shell_->set_jumbo_picture(big, solid_picture(600, 600, 1, 2, 3));
  platform::host::IconPicture monochrome = solid_picture(256, 256, 0, 0, 0);
  // Dropping the colour bytes and keeping the mask makes the icon monochrome.
  monochrome.bgra.clear();
  shell_->set_jumbo_picture(mono, monochrome);
  for (const auto& path : {big, mono}) {
    SCOPED_TRACE(path);
    auto url = extract_jumbo_icon(services_, path);
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(all_pixels(decode_url(*url), 0, 0, 255, 255));  // the blue resource icon
    // The log keeps growing over both rounds; including the path in the search ties the line to
    // the current file.
    EXPECT_NE(log_text().find("Jumbo icon conversion failed, trying resource extraction for: " + path),
              std::string::npos);
  }
  EXPECT_NE(log_text().find("Icon dimensions out of range: 600x600 (max 512x512)"), std::string::npos);
}

TEST_F(IconExtraction, IconWithoutAlphaTakesItsShapeFromTheMask) {
  // Left half outside the shape, right half inside; every alpha byte 0 (32 bits) or none (24).
  Bytes bgra;
  std::vector<bool> transparent;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Blue 0x10, green 0x20, red 0x30. With each alpha byte 0 the picture would be invisible if
      // alpha were taken at face value, so the mask has to decide.
      bgra.insert(bgra.end(), {0x10, 0x20, 0x30, 0});
      transparent.push_back(x < 8);
    }
  for (const std::uint16_t bits : {std::uint16_t{32}, std::uint16_t{24}}) {
    SCOPED_TRACE(bits);
    const auto path =
        make_file("C:\\Apps\\masked" + std::to_string(bits) + ".exe",
                  pe_file(icon_group_resources({{{16, 16, bits, dib_icon(16, 16, bgra, transparent, bits)}}})));
    auto url = extract_icon_image(services_, path, 0);
    ASSERT_TRUE(url.has_value());
    const auto picture = decode_url(*url);
    ASSERT_EQ(picture.width, 256u);
    // Scaling from 16 to 256 moves the mask's edge from x 8 to x 128. The samples at 10 and 245
    // lie far from it, where blending between neighbouring pixels cannot blur the result.
    const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return picture.rgba[(y * 256 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(10, 100), 0);
    EXPECT_EQ(alpha(245, 100), 255);
    EXPECT_EQ(picture.rgba[(100 * 256 + 245) * 4], 0x30);  // red, swapped from the bitmap's order
  }
}

TEST_F(IconExtraction, OverlongPathSkipsTheResourceStepAndTheChainGoesOn) {
  capture_log();
  const auto exe = pe_file(icon_group_resources({{{32, 32, 32, solid_dib_icon(32, 0, 0, 255)}}}));
  // "C:\" + folder + "\" + name: 259 units reach the resources, 260 do not.
  const std::string folder(200, 'f');
  // The 204 units are "C:\" (3), the folder (200) and one backslash; ".exe" takes 4 more. That
  // leaves 51 letters for a path of 259 units, and 52 for one of 260 on the next line.
  const std::string fits = make_file("C:\\" + folder + "\\" + std::string(259 - 204 - 4, 'a') + ".exe", exe);
  const std::string over = make_file("C:\\" + folder + "\\" + std::string(260 - 204 - 4, 'a') + ".exe", exe);
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_EQ(over.size(), 260u);

  // The path is passed with its terminator, which the limit does not count: 259 units plus the
  // null pass, 260 plus the null are refused.
  auto fits_icon = extract_resource_icon(services_, platform::utf8_to_utf16(fits) + u'\0', 0);
  ASSERT_TRUE(fits_icon.has_value());
  // An extracted icon belongs to the caller, so it is destroyed here; otherwise the fixture would
  // report a leak.
  EXPECT_TRUE(shell_->destroy_icon(*fits_icon));
  EXPECT_FALSE(extract_resource_icon(services_, platform::utf8_to_utf16(over) + u'\0', 0).has_value());
  EXPECT_NE(log_text().find("Path too long for icon extraction (260 chars, max 259 + null terminator)"),
            std::string::npos);

  shell_->set_jumbo_picture(over, solid_picture(20, 20, 9, 9, 9));  // padded in a large canvas: refused
  shell_->set_jumbo_picture(over, [] {
    platform::host::IconPicture p{256, 256, std::vector<std::uint8_t>(256 * 256 * 4),
                                  std::vector<std::uint8_t>(256 * 256, 1)};
    // This single alpha byte gives the picture bounds of 0, 0, 0, 0: not empty, but confined to
    // the top left corner, so the jumbo step refuses it. The resource step then refuses the long
    // path, which leaves the standard large icon.
    p.bgra[3] = 255;  // one visible pixel at the origin
    return p;
  }());
  auto url = extract_jumbo_icon(services_, over);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(decode_url(*url).width, 32u);  // the standard large icon
  EXPECT_NE(log_text().find("Successfully extracted standard large icon (32x32) for: " + over), std::string::npos);
}

TEST_F(IconExtraction, EveryCallFailingForAPathGivesNothing) {
  capture_log();
  const auto path = make_file("C:\\Games\\Locked.exe",
                              pe_file(icon_group_resources({{{32, 32, 32, solid_dib_icon(32, 0, 0, 255)}}})));
  // The letter case differs from the created path on purpose: the failure still has to apply to
  // it.
  shell_->fail_path("c:\\games\\LOCKED.exe");
  EXPECT_FALSE(extract_jumbo_icon(services_, path).has_value());
  const std::string log = log_text();
  EXPECT_NE(log.find("Failed to get system icon index for jumbo extraction"), std::string::npos);
  EXPECT_NE(log.find("Failed to extract icon from resources at any size"), std::string::npos);
  EXPECT_NE(log.find("All icon extraction methods failed for: C:\\Games\\Locked.exe"), std::string::npos);
  // A file that was never created gives nothing too, without any failure being set up.
  EXPECT_FALSE(extract_jumbo_icon(services_, "C:\\Games\\Missing.exe").has_value());
}

TEST_F(IconExtraction, FailingShellCallsReleaseEveryHandle) {
  capture_log();
  const auto path =
      make_file("C:\\Games\\Ok.exe", pe_file(icon_group_resources({{{32, 32, 32, solid_dib_icon(32, 0, 0, 255)}}})));
  // Pairs the shell call to break with the log line that shows the chain noticed it.
  struct Case {
    platform::host::ShellIconCall call;
    std::string_view line;
  };
  const Case cases[] = {
      {platform::host::ShellIconCall::GetImageList, "Failed to get jumbo image list: "},
      {platform::host::ShellIconCall::GetIcon, "Failed to get icon from image list: "},
      {platform::host::ShellIconCall::GetDibBits, "Jumbo icon conversion failed"},
      {platform::host::ShellIconCall::GetBitmapDimensions, "Resource icon conversion failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new shell for each case keeps one injected failure from reaching the next. It shares the
    // fixture's root, so it sees the same file.
    auto shell = platform::host::make_shell_icons(root_.path());
    IconServices services = services_;
    services.shell = shell;
    shell->fail_call(c.call);
    (void)extract_jumbo_icon(services, path);
    EXPECT_NE(log_text().find(c.line), std::string::npos);
    // The fixture's destructor counts handles on its own shell only, so this one is checked here.
    // The extraction result is ignored because a later step may still succeed; what matters is
    // that failing halfway releases what was acquired.
    EXPECT_EQ(shell->live_icon_handles(), 0u);
    EXPECT_EQ(shell->live_bitmap_handles(), 0u);
  }
}

TEST_F(IconExtraction, MaskReadFailureLeavesAlphaZero) {
  Bytes bgra(4 * 4 * 4, 0x40);
  // Alpha is zeroed while the colours stay at 0x40, so opacity can come from the mask alone. The
  // mask marks each pixel as inside the shape, and a successful read would have made the picture
  // visible.
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0;
  platform::host::IconPicture p{4, 4, bgra, std::vector<std::uint8_t>(16, 0)};
  shell_->fail_call(platform::host::ShellIconCall::GetMaskBits);
  const auto icon = shell_->create_icon(p);
  auto image = icon_to_image(services_, icon);
  EXPECT_TRUE(shell_->destroy_icon(icon));
  ASSERT_TRUE(image.has_value());
  // Conversion still succeeds when the mask cannot be read; the picture just has no visible pixel
  // and therefore no bounds.
  EXPECT_FALSE(image->bounds.has_value());
}

TEST_F(IconExtraction, IconIndexChoosesTheGroupAndPastTheLastGivesNothing) {
  // Two groups, red then blue, so that the index chosen shows in the colour.
  const auto path = make_file("C:\\Apps\\two.dll", pe_file(icon_group_resources({
                                                       {{32, 32, 32, solid_dib_icon(32, 0, 0, 255)}},
                                                       {{32, 32, 32, solid_dib_icon(32, 255, 0, 0)}},
                                                   })));
  auto first = extract_icon_image(services_, path, 0);
  auto second = extract_icon_image(services_, path, 1);
  // A negative index selects a group by resource id instead of position: -101 means id 101, here
  // the second group.
  auto by_id = extract_icon_image(services_, path, -101);
  ASSERT_TRUE(first && second && by_id);
  EXPECT_TRUE(all_pixels(decode_url(*first), 255, 0, 0, 255));
  EXPECT_TRUE(all_pixels(decode_url(*second), 0, 0, 255, 255));
  EXPECT_EQ(*by_id, *second);
  // With two groups, 0 and 1 are the valid positions.
  EXPECT_FALSE(extract_icon_image(services_, path, 2).has_value());
}

TEST_F(IconExtraction, FilesWithoutIconsShowTheShellsGenericIcons) {
  const auto text = make_file("C:\\Docs\\notes.txt", Bytes{'h', 'i'});
  // An executable with no resources at all.
  const auto bare = make_file("C:\\Apps\\bare.exe", pe_file({}));
  auto doc = extract_jumbo_icon(services_, text);
  auto app = extract_jumbo_icon(services_, bare);
  ASSERT_TRUE(doc && app);
  EXPECT_EQ(decode_url(*doc).width, 256u);
  // The generic icon depends on the kind of file, so a document and a program must not look the
  // same.
  EXPECT_NE(*doc, *app);
  EXPECT_FALSE(extract_icon_image(services_, text, 0).has_value());  // no icon resources
}

TEST_F(IconExtraction, IconFileMadeByAnotherToolIsRead) {
  std::ifstream in(std::string(VEXA_ICONS_TEST_DATA) + "/icotool_blue16_green32.ico", std::ios::binary);
  const Bytes ico((std::istreambuf_iterator<char>(in)), {});
  // A file that failed to open reads as empty, so this stops the test before the later checks
  // mislead.
  ASSERT_FALSE(ico.empty());
  const auto path = make_file("C:\\Icons\\tool.ico", ico);
  auto url = extract_jumbo_icon(services_, path);
  ASSERT_TRUE(url.has_value());
  // The jumbo image pads the 32 x 32 image (refused); the resource step scales the green one.
  EXPECT_TRUE(all_pixels(decode_url(*url), 0, 255, 0, 255));
  // Decoding the file directly must pick the 32 pixel image over the 16 pixel one, which the size
  // and the green colour both show.
  auto image = images_->decode(ico);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 32u);
  EXPECT_TRUE(all_pixels(*image, 0, 255, 0, 255));
}

TEST(VisibleContent, SmallContentInTheTopLeftCornerIsRefused) {
  struct Case {
    std::string_view name;
    std::optional<VisibleBounds> bounds;
    bool accepted;
  };
  // Content is refused when it both starts and ends near the top left corner; reaching far enough,
  // or starting far enough out, on one axis is enough to accept it. The last two rows pin the far
  // edge on y: 191 is refused and 192 accepted.
  const Case cases[] = {
      {"padded 48 x 48", VisibleBounds{0, 0, 47, 47}, false}, {"nothing visible", std::nullopt, false},
      {"ends at x 200", VisibleBounds{0, 0, 200, 47}, true},  {"starts at x 40", VisibleBounds{40, 0, 60, 47}, true},
      {"starts at y 32", VisibleBounds{0, 32, 10, 40}, true}, {"ends at y 191", VisibleBounds{0, 0, 10, 191}, false},
      {"ends at y 192", VisibleBounds{0, 0, 10, 192}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Size and URL are the same in each case, so the bounds alone decide the outcome.
    EXPECT_EQ(has_visible_content(IconImage{c.bounds, "", 256, 256}), c.accepted);
  }
}

TEST(VisibleBoundsOf, SpansTheVisiblePixelsOnly) {
  std::vector<std::uint8_t> pixels(4 * 3 * 4, 0);
  EXPECT_FALSE(visible_bounds(pixels, 4, 3).has_value());
  // Pixel (2, 1) of a picture 4 wide: (1 * 4 + 2) * 4 + 3 is byte 27, its alpha. A value of 1
  // already counts as visible.
  pixels[(1 * 4 + 2) * 4 + 3] = 1;
  pixels[(2 * 4 + 1) * 4 + 3] = 255;
  // The visible pixels are (2, 1) and (1, 2). Neither is a corner of the result, so each edge has
  // to be tracked separately.
  EXPECT_EQ(visible_bounds(pixels, 4, 3), (VisibleBounds{1, 1, 2, 2}));
}

TEST_F(IconExtraction, BlockingExtractionRunsThePoolAndYieldsTheUrl) {
  const auto path = make_file("C:\\Icons\\red.ico", ico_file({{1, 1, 32, solid_dib_icon(1, 0, 0, 255)}}));
  runtime::BlockingPool pool;
  auto task = extract_icon_blocking(pool, services_, path);
  // Three layers: empty while the task is still running, then the task's own outcome, then the URL
  // that extraction may or may not have found.
  std::optional<runtime::TaskResult<std::optional<std::string>>> result;
  while (!(result = task.try_join())) std::this_thread::yield();
  ASSERT_TRUE(result->has_value());
  // The direct call on the same file is the reference: running on the pool must not change the
  // result.
  EXPECT_EQ(**result, extract_jumbo_icon(services_, path));
}

}  // namespace
}  // namespace vexa::app::icons
