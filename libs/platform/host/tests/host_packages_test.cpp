/*
 * Checks that installed packages and images survive a round trip through the host layer. Packages
 * go in with add_package and come back through a manager that shares only the root path with it. A
 * find call yields refs, and each property is then asked of the manager by ref, so the listing and
 * a single property can fail separately. The image test needs no root and sends pixels through
 * encode_png and decode.
 */
#include "libs/platform/host/host_packages.h"

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_images.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

// The default user is the value the tests query with, so a package made without one lands in that
// list, while one with its own SID stays out.
HostPackage package(std::string full_name, std::string family, std::string user = "") {
  HostPackage p;
  p.full_name = std::move(full_name);
  p.family_name = std::move(family);
  p.display_name = "Display " + p.full_name;
  p.publisher_display_name = "Publisher";
  p.installed_location = "C:\\Program Files\\WindowsApps\\" + p.full_name;
  p.user_sid = std::move(user);
  return p;
}

TEST(HostPackages, ListsTheUsersPackagesInOrderWithTheirProperties) {
  testing::TempRoot root;
  auto manager = make_package_manager(root.path());
  // The manager exists before any package does, and the same one must report the later additions,
  // so a list read once at construction would fail here.
  EXPECT_TRUE(manager->find_packages_for_user("")->empty());
  ASSERT_TRUE(add_package(root.path(), package("B_1.0_x64__p", "B_p")));
  ASSERT_TRUE(add_package(root.path(), package("A_1.0_x64__p", "A_p")));
  // Shares family A_p with A but has another user, so the family query below returns one package
  // only if it filters on both.
  ASSERT_TRUE(add_package(root.path(), package("Other_1.0_x64__p", "A_p", "S-1-5-21-9")));
  HostPackage framework = package("F_1.0_x64__p", "F_p");
  framework.framework = true;
  framework.installed_location.clear();
  ASSERT_TRUE(add_package(root.path(), framework));

  auto mine = manager->find_packages_for_user("");
  ASSERT_TRUE(mine.has_value());
  ASSERT_EQ(mine->size(), 3u);
  // B was added before A and comes first: the order is that of adding, not of names.
  EXPECT_EQ(manager->full_name((*mine)[0]), "B_1.0_x64__p");
  EXPECT_EQ(manager->family_name((*mine)[1]), "A_p");
  EXPECT_EQ(manager->display_name((*mine)[1]), "Display A_1.0_x64__p");
  EXPECT_EQ(manager->publisher_display_name((*mine)[1]), "Publisher");
  EXPECT_EQ(manager->installed_location((*mine)[1]), "C:\\Program Files\\WindowsApps\\A_1.0_x64__p");
  EXPECT_EQ(manager->is_framework((*mine)[2]), true);
  EXPECT_EQ(manager->is_resource_package((*mine)[2]), false);
  // A cleared location is an error, not an empty string.
  EXPECT_EQ(manager->installed_location((*mine)[2]).error().code, win::kNotFound);
  EXPECT_EQ(manager->effective_external_path((*mine)[0]), "");

  auto family = manager->find_packages_for_user_and_family("S-1-5-21-9", "A_p");
  ASSERT_TRUE(family.has_value());
  ASSERT_EQ(family->size(), 1u);
  EXPECT_EQ(manager->full_name((*family)[0]), "Other_1.0_x64__p");
}

TEST(HostPackages, CallsAndSinglePropertiesFailWithInjectedErrors) {
  testing::TempRoot root;
  auto manager = make_package_manager(root.path());
  ASSERT_TRUE(add_package(root.path(), package("A_1", "A")));
  ASSERT_TRUE(add_package(root.path(), package("B_1", "B")));
  FaultTable faults(root.path());
  // Scoped to B_1: A_1 keeps its display name, and B_1 still answers its full name.
  ASSERT_TRUE(faults.set("package", "DisplayName", 5, std::nullopt, "B_1"));
  auto refs = manager->find_packages_for_user("");
  ASSERT_TRUE(refs.has_value());
  EXPECT_TRUE(manager->display_name((*refs)[0]).has_value());
  EXPECT_EQ(manager->display_name((*refs)[1]).error().code, 5u);
  EXPECT_TRUE(manager->full_name((*refs)[1]).has_value());
  // Set only now, since the refs above had to come from a working call.
  ASSERT_TRUE(faults.set("package", "FindPackagesForUser", 0x80070005));
  EXPECT_EQ(manager->find_packages_for_user("").error().code, 0x80070005u);
}

TEST(HostImages, EncodesPngThatDecodesBackAndRefusesBadBytes) {
  auto images = make_image_codec();
  EXPECT_EQ(images->format_of_extension("PNG"), ImageFormat::Png);
  EXPECT_EQ(images->format_of_extension("jpeg"), ImageFormat::Jpeg);
  EXPECT_FALSE(images->format_of_extension("webm").has_value());
  RgbaImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto png = images->encode_png(image);
  ASSERT_TRUE(png.has_value());
  auto size = images->read_size(*png);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 2u);
  EXPECT_EQ(size->height, 1u);
  EXPECT_EQ(images->decode(*png)->rgba, image.rgba);
  const std::vector<std::uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(images->decode(junk).error().code, win::kInvalidData);
  // 2 x 2 pixels need 16 bytes, and 3 are given.
  EXPECT_EQ(images->encode_png(RgbaImage{2, 2, {1, 2, 3}}).error().code, win::kInvalidData);

  // A large picture comes back whole, and an even one compresses far below its pixels' size.
  RgbaImage large{1000, 800, std::vector<std::uint8_t>(1000u * 800 * 4)};
  // A row is 1000 x 4 = 4000 bytes, so i / 4000 is the row and its pixels are all alike. The cast
  // wraps: row 100 starts at 300, stored as 44.
  for (std::size_t i = 0; i < large.rgba.size(); ++i)
    large.rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 4000) * 3 + i % 4);
  auto large_png = images->encode_png(large);
  ASSERT_TRUE(large_png.has_value());
  // The limit is 3,200,000 / 100 = 32,000 bytes.
  EXPECT_LT(large_png->size(), large.rgba.size() / 100);
  EXPECT_EQ(images->decode(*large_png)->rgba, large.rgba);
}

}  // namespace
}  // namespace vexa::platform::host
