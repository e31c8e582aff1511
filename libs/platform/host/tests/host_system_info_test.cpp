#include "libs/platform/host/host_system_info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

TEST(HostSystemInfo, LocaleNamesFromLangAndTheirCheck) {
  EXPECT_EQ(locale_name_from_lang("en_US.UTF-8"), "en-US");
  EXPECT_EQ(locale_name_from_lang("de_DE@euro"), "de-DE");
  EXPECT_EQ(locale_name_from_lang(""), "en-US");
  EXPECT_EQ(locale_name_from_lang("C.UTF-8"), "en-US");
  for (const char* good : {"en-US", "de", "zh-Hans-CN", "sr-Latn-RS"}) EXPECT_TRUE(is_locale_name(good)) << good;
  for (const char* bad : {"", "e", "english-US", "en_US", "en--US", "en-", "en US", "e1"})
    EXPECT_FALSE(is_locale_name(bad)) << bad;
}

TEST(HostSystemInfo, PosedLanguageAndBootTimeAreAnswered) {
  const auto root = std::filesystem::temp_directory_path() / ("vexa-sysinfo-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(root / "system");
  auto info = make_system_info(root);
  { std::ofstream(ui_language_file(root)) << "fr-FR\n"; }
  EXPECT_EQ(info->user_default_ui_locale_name(), utf8_to_utf16("fr-FR"));
  { std::ofstream(ui_language_file(root)) << "not a locale"; }
  EXPECT_EQ(info->user_default_ui_locale_name().error().code, 87u);
  { std::ofstream(boot_time_file(root)) << "2026-12-15T08:12:03.456Z"; }
  EXPECT_EQ(info->boot_time(), parse_utc_rfc3339("2026-12-15T08:12:03.456Z").value());
  EXPECT_FALSE(parse_utc_rfc3339("2026-02-30T00:00:00Z").has_value());
  EXPECT_FALSE(parse_utc_rfc3339("2026-12-15 08:12:03Z").has_value());
  std::filesystem::remove(boot_time_file(root));
  EXPECT_LE(info->boot_time(), std::chrono::system_clock::now());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vexa::platform::host
