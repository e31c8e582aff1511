/*
 * Converts picture files on the temporary drive to data URLs and decodes the result again,
 * comparing pixels and not bytes, so the PNG encoder is free to choose its own compression. The
 * accepted inputs are PNG, ICO and WebP files, each of which must come out as a PNG. The last test
 * feeds files that must give no URL, because of their name, their content or their absence. A
 * small base64 decoder here keeps the check independent of the code that produced the text.
 */
#include "src/icons/windows/image_data_url.h"

#include <fstream>

#include <gtest/gtest.h>
#include <webp/encode.h>

#include "libs/platform/host/host_images.h"
#include "libs/platform/images.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::icons {
namespace {

// A 2 x 2 red RGBA PNG.
constexpr unsigned char kRedPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x84, 0x19, 0x60, 0x0C, 0x00, 0x47, 0xCA, 0x07,
    0xF9, 0x67, 0x59, 0x6E, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
// A PNG header announcing 100000 x 100000 pixels, and nothing else.
constexpr unsigned char kHugePng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                                      0x49, 0x48, 0x44, 0x52, 0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0,
                                      0x08, 0x06, 0x00, 0x00, 0x00, 0xA8, 0x52, 0x0B, 0xC8, 0x00, 0x00, 0x00,
                                      0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Collects six bits per character and emits a byte as soon as eight are held. For "TQ==", T is 19
// and Q is 16, so bits becomes 1232 with count 12; 1232 >> 4 gives 77, the letter M, and the first
// '=' ends the loop. Input must consist of alphabet characters and padding, since anything else
// makes find return npos.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(kAlphabet.find(c));
    // count is lowered before it serves as the shift, so the leftover low bits stay for the next
    // byte. Older bits above the wanted eight are cut off by the cast.
    if ((count += 6) >= 8) out.push_back(static_cast<std::uint8_t>(bits >> (count -= 8)));
  }
  return out;
}

std::string_view bytes_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class ImageDataUrl : public installed_apps::testing::ScanFixture {
 protected:
  std::shared_ptr<platform::ImageCodec> images_ = platform::host::make_image_codec();
};

TEST_F(ImageDataUrl, PictureBecomesAPngDataUrlThatDecodesToTheSamePixels) {
  make_file("C:\\Logos\\Logo.PNG", bytes_of(kRedPng));
  const auto url = image_file_to_data_url(files(), *images_, "C:\\Logos\\Logo.PNG");
  ASSERT_TRUE(url.has_value());
  const std::string_view prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  // Padding brings base64 text to a multiple of four characters.
  EXPECT_EQ((url->size() - prefix.size()) % 4, 0u);
  const auto png = base64_decode(std::string_view(*url).substr(prefix.size()));
  ASSERT_GT(png.size(), 8u);
  // The second byte of the PNG signature; the size check before it guards the index and demands
  // more than the eight signature bytes.
  EXPECT_EQ(png[1], 'P');
  auto image = images_->decode(png);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
}

TEST_F(ImageDataUrl, IconAndWebPFilesBecomePngDataUrls) {
  // Binary mode keeps the icon's bytes unchanged on hosts that translate line endings.
  std::ifstream in(std::string(VEXA_ICONS_TEST_DATA) + "/icotool_blue16_green32.ico", std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(in)), {});
  make_file("C:\\Logos\\app.ICO", ico);
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
  std::uint8_t* webp = nullptr;
  // Two pixels of four bytes make the stride 8. The encoder allocates the output, which must be
  // released with WebPFree, and returns 0 on failure. Being lossless, it lets the exact colours
  // and the alpha of 128 be compared later.
  const std::size_t webp_size = WebPEncodeLosslessRGBA(rgba, 2, 1, 8, &webp);
  ASSERT_GT(webp_size, 0u);
  make_file("C:\\Logos\\logo.webp", std::string_view(reinterpret_cast<const char*>(webp), webp_size));
  WebPFree(webp);
  struct Case {
    std::string_view path;
    std::uint32_t width;
    std::vector<std::uint8_t> first_pixels;
  };
  const Case cases[] = {
      {"C:\\Logos\\app.ICO", 32, {0, 255, 0, 255}},  // the largest image
      {"C:\\Logos\\logo.webp", 2, {255, 0, 0, 255, 0, 0, 255, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto url = image_file_to_data_url(files(), *images_, c.path);
    ASSERT_TRUE(url.has_value());
    // 22 is the length of "data:image/png;base64,".
    auto image = images_->decode(base64_decode(std::string_view(*url).substr(22)));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    // Compares only as many bytes as the case lists: one pixel of the 32-pixel-wide icon, but both
    // pixels of the WebP picture.
    EXPECT_EQ(std::vector<std::uint8_t>(image->rgba.begin(), image->rgba.begin() + c.first_pixels.size()),
              c.first_pixels);
  }
}

TEST_F(ImageDataUrl, RefusesWhatIsNoPictureItCanRead) {
  // This file, logo and logo.txt hold the same valid PNG that the first test converts, so only
  // their names can cause the refusal.
  make_file("C:\\Logos\\png.jpg", bytes_of(kRedPng));
  std::string forged(bytes_of(kRedPng));
  // The signature takes 8 bytes and the IHDR chunk 25, so index 33 is the top byte of the
  // big-endian IDAT length. The length 0x00000011 turns into 0x7F000011, or 2130706449.
  forged[33] = '\x7F';  // the IDAT chunk claims 2 GB
  make_file("C:\\Logos\\forged.png", forged);
  make_file("C:\\Logos\\logo", bytes_of(kRedPng));
  make_file("C:\\Logos\\logo.txt", bytes_of(kRedPng));
  make_file("C:\\Logos\\broken.png", "not a picture");
  // Decoded at four bytes per pixel, the announced size would take 40,000,000,000 bytes, so the
  // refusal has to come from the header.
  make_file("C:\\Logos\\huge.png", bytes_of(kHugePng));
  make_folder("C:\\Logos\\folder.png");
  for (const auto* path :
       {"C:\\Logos\\logo", "C:\\Logos\\logo.txt", "C:\\Logos\\broken.png", "C:\\Logos\\huge.png",
        "C:\\Logos\\folder.png", "C:\\Logos\\missing.png", "C:\\Logos\\png.jpg", "C:\\Logos\\forged.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(image_file_to_data_url(files(), *images_, path), std::nullopt);
  }
}

}  // namespace
}  // namespace vexa::app::icons
