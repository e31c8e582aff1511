#pragma once
// What the icon tests share: a host root with the shell icon facility, files written onto its
// drive C:, the log captured, and data URLs decoded back to pixels.

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "libs/platform/host/host_data_protection.h"
#include "libs/platform/host/host_images.h"
#include "libs/platform/host/host_shell_icons.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/images.h"
#include "libs/runtime/log.h"
#include "libs/shell/plugins/minisign.h"
#include "src/icons/windows/icon_extraction.h"
#include "tests/support/icon_files.h"

namespace vexa::app::icons::testing {

using vexa::testing::Bytes;

class IconFixture : public ::testing::Test {
 protected:
  IconFixture() {
    services_.shell = shell_;
    services_.com = platform::host::make_com(root_.path());
    services_.images = images_;
  }
  ~IconFixture() override {
    EXPECT_EQ(shell_->live_icon_handles(), 0u) << "an icon handle leaked";
    EXPECT_EQ(shell_->live_bitmap_handles(), 0u) << "a bitmap leaked";
  }

  // Writes `bytes` at the Windows path `path` (on C:) and returns the path.
  std::string make_file(std::string_view path, const Bytes& bytes) const {
    std::filesystem::path host = root_.drive_c();
    std::string rest(path.substr(3));
    for (std::size_t start = 0; start <= rest.size();) {
      const std::size_t end = std::min(rest.find('\\', start), rest.size());
      host /= rest.substr(start, end - start);
      start = end + 1;
    }
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return std::string(path);
  }

  void capture_log() {
    log_file_ = root_.path() / "test.log";
    log::init({.file = log_file_, .max_level = log::Level::Debug});
  }
  [[nodiscard]] std::string log_text() const {
    log::flush_sync();
    std::ifstream in(log_file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The picture inside a "data:image/png;base64," text; fails the test when it is not one.
  [[nodiscard]] platform::RgbaImage decode_url(std::string_view url) const {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
    auto png = shell::base64_decode(url.substr(std::min(url.size(), kPrefix.size())));
    EXPECT_TRUE(png.has_value());
    const Bytes bytes(png->begin(), png->end());
    // 8-bit RGBA: IHDR bit depth 8, colour type 6.
    EXPECT_GE(bytes.size(), 26u);
    if (bytes.size() >= 26) {
      EXPECT_EQ(bytes[24], 8);
      EXPECT_EQ(bytes[25], 6);
    }
    auto image = images_->decode(bytes);
    EXPECT_TRUE(image.has_value());
    return image.value_or(platform::RgbaImage{});
  }

  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::host::HostShellIcons> shell_ = platform::host::make_shell_icons(root_.path());
  std::shared_ptr<platform::ImageCodec> images_ = platform::host::make_image_codec();
  IconServices services_;

 private:
  std::filesystem::path log_file_;
};

// Every pixel of `image` is this RGBA colour.
[[nodiscard]] inline bool all_pixels(const platform::RgbaImage& image, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                     std::uint8_t a) {
  if (image.rgba.empty()) return false;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    if (image.rgba[i] != r || image.rgba[i + 1] != g || image.rgba[i + 2] != b || image.rgba[i + 3] != a) return false;
  return true;
}

}  // namespace vexa::app::icons::testing
