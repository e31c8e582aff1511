// Own fonts and background pictures end to end: the real VEXA.exe as window `main` on a fresh
// installed root; the chosen files lie on its C: drive, the copies land in the assets folder.
#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;

// Each test gets a freshly installed root with the program already running, and talks to it as the
// window `main`. choose() puts a file on the C: drive and returns its Windows path, call() sends
// such a path as the one argument of a command, and host_file() turns a returned Windows path back
// into a host file that can be compared or looked for.
class CustomizationE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside install() leaves install() alone; the wrapper ends SetUp too, so no
    // program starts on a half-made root.
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-customization-e2e"));
    chosen_ = root_.root() / "drives" / "C" / "chosen";
    fs::create_directories(chosen_);
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  // C:\chosen\<name> holding `bytes`.
  std::string choose(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed before its path reaches the
    // program.
    std::ofstream(chosen_ / name, std::ios::binary) << bytes;
    return "C:\\chosen\\" + name;
  }
  std::expected<json::Value, json::Value> call(const char* command, const std::string& path) {
    return main_->invoke(command, {{"path", path}});
  }
  // The host file of a saved Windows path (C:\Users\<name>\...).
  fs::path host_file(const std::string& saved) {
    // Drops the three characters `C:\`, so `C:\Users\a\x.ttf` becomes `Users/a/x.ttf` below
    // drives/C. A path on another drive would be mapped wrongly.
    std::string rel = saved.substr(3);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return root_.root() / "drives" / "C" / rel;
  }

  // Members are destroyed in reverse order: the bridge client first, then the process, then the
  // root both depend on.
  DesktopRoot root_;
  fs::path chosen_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(CustomizationE2e, CopiesAreCheckedNamedByContentAndRemovedOnlyByTheirOwnKind) {
  const std::string font = read_file(fs::path(VEXA_FONT_FIXTURES) / "variable_100_900.ttf");
  ASSERT_FALSE(font.empty());
  auto info = call("copy_custom_font", choose("font.png", font));
  ASSERT_TRUE(info.has_value()) << info.error().dump();
  const std::string font_path = (*info)["path"];
  EXPECT_EQ(info->dump(),
            json::Value(
                {{"path", font_path}, {"name", "Test Sans"}, {"weightMin", 100}, {"weightMax", 900}, {"italic", false}})
                .dump());
  EXPECT_EQ(host_file(font_path).parent_path(), root_.maker_folder() / "assets");
  EXPECT_EQ(read_file(host_file(font_path)), font);

  // The link leads to the font that was accepted above, so the refusal comes from the link and not
  // from the content.
  fs::create_symlink(chosen_ / "font.png", chosen_ / "link.ttf");
  EXPECT_EQ(call("copy_custom_font", "C:\\chosen\\link.ttf"), std::unexpected(json::Value("unreadable_file")));
  EXPECT_TRUE(root_.wait_for_log("failed to save custom font: the chosen path is not a regular file"));
  EXPECT_EQ(call("copy_custom_font", choose("tiny.ttf", "OTT")), std::unexpected(json::Value("unsupported_font")));

  // The first two bytes decide: a .txt file that starts with BM is saved as .bmp.
  auto bmp = call("copy_background_image", choose("notes.txt", "BM this is only text"));
  ASSERT_TRUE(bmp.has_value()) << bmp.error().dump();
  EXPECT_TRUE(bmp->get<std::string>().ends_with(".bmp"));
  auto png = call("copy_background_image", choose("photo.jpg", std::string("\x89PNG\r\n\x1A\n", 8) + "damaged"));
  ASSERT_TRUE(png.has_value()) << png.error().dump();
  const std::string png_path = *png;
  EXPECT_TRUE(png_path.ends_with(".png"));

  // Refused removals delete nothing.
  std::string other_case = font_path;
  // 11 is the length of "VexaDigital", so the path changes in letter case and nowhere else.
  other_case.replace(other_case.find("VexaDigital"), 11, "vexadigital");
  fs::create_directories(root_.maker_folder() / "assets" / "custom_font_folder");
  std::ofstream(chosen_ / "custom_font_elsewhere.ttf") << "x";
  const std::string assets = font_path.substr(0, font_path.rfind('\\'));
  // Each pair misses on one point: the wrong kind of file twice, a place outside the assets
  // folder, a folder instead of a file, and different letter case.
  for (const auto& [command, path] : std::vector<std::pair<const char*, std::string>>{
           {"remove_background_image", font_path},
           {"remove_custom_font", png_path},
           {"remove_custom_font", "C:\\chosen\\custom_font_elsewhere.ttf"},
           {"remove_custom_font", assets + "\\custom_font_folder"},
           {"remove_custom_font", other_case},
       }) {
    SCOPED_TRACE(std::string(command) + " " + path);
    EXPECT_EQ(call(command, path), std::unexpected(json::Value("not_a_saved_file")));
  }
  EXPECT_TRUE(fs::exists(host_file(font_path)));
  EXPECT_TRUE(fs::exists(host_file(png_path)));
  EXPECT_TRUE(fs::exists(chosen_ / "custom_font_elsewhere.ttf"));
  EXPECT_TRUE(fs::exists(root_.maker_folder() / "assets" / "custom_font_folder"));

  EXPECT_EQ(call("remove_custom_font", font_path), json::Value(nullptr));
  EXPECT_FALSE(fs::exists(host_file(font_path)));
  // Removing a file that is already gone still answers null, so a repeated removal is no error.
  EXPECT_EQ(call("remove_custom_font", font_path), json::Value(nullptr));
  EXPECT_EQ(call("remove_background_image", png_path), json::Value(nullptr));
  EXPECT_FALSE(fs::exists(host_file(png_path)));
}

TEST_F(CustomizationE2e, WithoutLocalApplicationDataAllFourCommandsAnswerSaveFailed) {
  // The explicit length keeps all four bytes; without it the string would end at the leading zero.
  const std::string font = choose("a.ttf", std::string("\x00\x01\x00\x00", 4));
  // The fault is set after SetUp has started the program, so it meets the commands below and not
  // the start.
  ASSERT_TRUE(platform::host::FaultTable(root_.root()).set("known_folder", "get", 2, std::nullopt, "LocalAppData"));
  for (const char* command :
       {"copy_custom_font", "remove_custom_font", "copy_background_image", "remove_background_image"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, font), std::unexpected(json::Value("save_failed")));
  }
  EXPECT_TRUE(root_.wait_for_log("failed to remove background image: the local data directory is unavailable"));
}

}  // namespace
}  // namespace vexa::e2e
