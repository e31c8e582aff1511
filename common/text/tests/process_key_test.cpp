#include "common/text/process_key.h"

#include <gtest/gtest.h>

namespace vexa::text {
namespace {

TEST(ProcessKey, NamesAndPathsReduceToTheLowerCaseStem) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"  \"C:\\Games\\Sample\\Game.EXE\"  ", "game"},
      {"game.exe.exe", "game.exe"},
      {"game.exe.", "game.exe"},
      {"Game.Ex", "game.ex"},
      {"folder/", ""},
      {"'game'", "game"},
      {"\xC2\xA0Game.exe\xC2\xA0", "game"},            // no-break spaces at both ends
      {"C:\\Games\\\xE3\x80\x80Game.exe", "game"},     // ideographic space after the folder
      {"D:/Spiele/\xC3\x84rger.EXE", "\xC3\xA4rger"},  // lower-cased beyond ASCII
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_path_string(c.in), c.want);
  }
  EXPECT_EQ(normalize_path_string(std::string_view("N\0ul.exe", 8)), "nul");
}

TEST(ProcessKeyCache, GivesEachNamesKeyAlsoAfterForgettingWhenFull) {
  ProcessKeyCache cache(2);
  const std::string_view names[] = {"C:\\Games\\Game.EXE", "other.exe", "C:\\Games\\Game.EXE",
                                    "third.exe",           "Other.exe", "C:\\Games\\Game.EXE"};
  for (const auto name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cache.key_of(name), normalize_path_string(name));
  }
}

TEST(ProcessKeyCache, GivesTheSameNameAgainAfterForgettingCopyingAndMoving) {
  ProcessKeyCache cache(1);
  EXPECT_EQ(cache.key_of("C:\\Games\\Game.EXE"), "game");
  EXPECT_EQ(cache.key_of("C:\\Games\\Game.EXE"), "game");
  EXPECT_EQ(cache.key_of("Other.exe"), "other");  // forgets the game
  EXPECT_EQ(cache.key_of("Other.exe"), "other");
  ProcessKeyCache copy(cache);
  {
    ProcessKeyCache moved(std::move(cache));
    EXPECT_EQ(moved.key_of("Other.exe"), "other");
  }
  // Neither the copy nor the emptied original refers to the destroyed cache's entries.
  EXPECT_EQ(copy.key_of("Other.exe"), "other");
  EXPECT_EQ(cache.key_of("Other.exe"), "other");
  ProcessKeyCache assigned(4);
  assigned = copy;
  copy = ProcessKeyCache(4);
  EXPECT_EQ(assigned.key_of("Other.exe"), "other");
  EXPECT_EQ(copy.key_of("Other.exe"), "other");
  EXPECT_EQ(copy.key_of("third.exe"), "third");
}

}  // namespace
}  // namespace vexa::text
