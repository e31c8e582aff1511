/*
 * Tests changes to the statistics overlay's item list and the binding of game items to games. The
 * fixture opens a real option database in a temporary folder and gives the code under test a
 * context pointing at it, at the in-memory overlay state and at two channels. A typical test
 * stores a list, applies one mutation, then compares the returned list, the stored list and the
 * messages queued for the overlay program. Refused changes must leave the stored list unchanged
 * and queue nothing. The last tests cover size limits, repair of stored labels and picking items
 * by id.
 */
#include "src/overlay/overlay_items.h"

#include <gtest/gtest.h>

#include <string>

#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/options/overlay_settings.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using overlay::OverlayDataSource;
using overlay::OverlayItem;
using overlay::OverlayMessage;
namespace msg = overlay::message;

// The index defaults to 0 because a mutation's result takes its indexes from list positions, not
// from the items passed in.
OverlayItem item(std::int32_t id, OverlayDataSource source, std::uint64_t index = 0, std::string label = "") {
  return OverlayItem{id, std::move(label), source, index};
}

class OverlayItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_option_database(folder_.path() / "vexa.db");
    ASSERT_TRUE(opened.has_value());
    // The database has to be in place before the context takes addresses inside it, and it must
    // not be replaced while the context is in use.
    db_.emplace(*opened);
    ctx_.db = &db_->database;
    ctx_.tree = &db_->tree;
    ctx_.overlay = &overlay_;
    ctx_.notifications = &notify_tx_;
    ctx_.resets = &reset_tx_;
    // The game is looked up at each call, so a test can change the running game between two
    // mutations.
    ctx_.current_game = [this] { return game_; };
  }
  // Writes the list directly, without a mutation, so it queues no message and binds no game.
  void store(std::vector<OverlayItem> items) { ASSERT_TRUE(persist_overlay_items(db_->database, db_->tree, items)); }
  auto apply(OverlayItemMutation m) { return apply_overlay_item_mutation(lock_, ctx_, std::move(m)); }
  // Empties the queue, so each call returns only what was sent since the one before.
  std::vector<OverlayMessage> sent() {
    std::vector<OverlayMessage> out;
    while (auto m = notify_rx_.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  std::vector<OverlayItem> stored() { return read_overlay_settings(db_->database, db_->tree).value(); }

  TempFolder folder_{"vexa-overlay-items"};
  std::optional<OptionDatabase> db_;
  std::mutex lock_;
  StatisticsOverlay overlay_;
  std::pair<runtime::Sender<OverlayMessage>, runtime::Receiver<OverlayMessage>> notify_ =
      runtime::make_channel<OverlayMessage>(64);
  // The references name the two halves of the pair above, which must therefore be declared first.
  runtime::Sender<OverlayMessage>& notify_tx_ = notify_.first;
  runtime::Receiver<OverlayMessage>& notify_rx_ = notify_.second;
  std::pair<runtime::Sender<AssociationReset>, runtime::Receiver<AssociationReset>> reset_ =
      runtime::make_channel<AssociationReset>(64);
  runtime::Sender<AssociationReset>& reset_tx_ = reset_.first;
  runtime::Receiver<AssociationReset>& reset_rx_ = reset_.second;
  std::optional<std::string> game_;
  OverlayItemsContext ctx_;
};

// The requested index 9 is ignored: the item goes to the end of a two-item list and gets index 2.
// The returned list, the database and the in-memory overlay state must then agree.
TEST_F(OverlayItemsTest, AddAppendsAtTheEndAndSendsAddItem) {
  store({item(1, OverlayDataSource::Fps, 0), item(2, OverlayDataSource::CpuLoad, 1)});
  auto got = apply(mutation::Add{item(5, OverlayDataSource::CpuLoad, 9, "Load")});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ(got->back(), item(5, OverlayDataSource::CpuLoad, 2, "Load"));
  EXPECT_EQ(stored(), *got);
  EXPECT_EQ(overlay_.items(db_->database, db_->tree), *got);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  // The message carries the item with its final index and no current value.
  EXPECT_EQ(messages[0],
            OverlayMessage(msg::AddItem{{{item(5, OverlayDataSource::CpuLoad, 2, "Load"), std::nullopt}}}));
}

// An id decides on its own: adding id 2 is refused although its source differs from the stored
// one. Of the three reorders one is too short, while the other two have the right length and fail
// for a repeated or an unknown id, so comparing lengths would not be enough.
TEST_F(OverlayItemsTest, RefusedChangesLeaveEverythingAsItWas) {
  const std::vector<OverlayItem> before = {item(1, OverlayDataSource::Fps, 0), item(2, OverlayDataSource::CpuLoad, 1),
                                           item(3, OverlayDataSource::RamLoad, 2)};
  struct Case {
    std::string_view name;
    OverlayItemMutation change;
    std::string_view error;
  };
  const Case cases[] = {
      {"add of an existing id", mutation::Add{item(2, OverlayDataSource::GpuLoad)}, "overlay item ID already exists"},
      {"upsert with a repeated id",
       mutation::Upsert{{item(5, OverlayDataSource::Fps), item(5, OverlayDataSource::Fps)}},
       "overlay item IDs must be unique"},
      {"update of an unknown id", mutation::Update{item(9, OverlayDataSource::Fps)}, "overlay item does not exist"},
      {"delete of an unknown id", mutation::Delete{9}, "overlay item does not exist"},
      {"reorder without one id", mutation::Reorder{{3, 1}}, "reorder IDs must contain every overlay item exactly once"},
      {"reorder with an id twice", mutation::Reorder{{3, 1, 1}},
       "reorder IDs must contain every overlay item exactly once"},
      {"reorder with an unknown id", mutation::Reorder{{3, 1, 7}},
       "reorder IDs must contain every overlay item exactly once"},
  };
  // Stored once for all cases; as each refusal must leave the list alone, each case starts from
  // the same three items.
  store(before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = apply(c.change);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(OverlayItemsTest, ReorderRenumbersInTheGivenOrder) {
  store({item(1, OverlayDataSource::Fps, 0), item(2, OverlayDataSource::CpuLoad, 1),
         item(3, OverlayDataSource::RamLoad, 2)});
  auto got = apply(mutation::Reorder{{3, 1, 2}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<OverlayItem>{item(3, OverlayDataSource::RamLoad, 0), item(1, OverlayDataSource::Fps, 1),
                                            item(2, OverlayDataSource::CpuLoad, 2)}));
  // The pairs are id and new index, so {3, 0} moves item 3 to the front.
  EXPECT_EQ(sent(), (std::vector<OverlayMessage>{msg::ReorderItems{{{3, 0}, {1, 1}, {2, 2}}}}));
}

// Removing item 1 from the front shifts item 2 from index 1 to 0 and item 3 from 2 to 1. The
// deletion is sent before the new order, which names only the items that remain.
TEST_F(OverlayItemsTest, DeleteRenumbersTheRestAndTellsTheOverlayTheNewOrder) {
  store({item(1, OverlayDataSource::Fps, 0), item(2, OverlayDataSource::CpuLoad, 1),
         item(3, OverlayDataSource::RamLoad, 2)});
  auto got = apply(mutation::Delete{1});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got,
            (std::vector<OverlayItem>{item(2, OverlayDataSource::CpuLoad, 0), item(3, OverlayDataSource::RamLoad, 1)}));
  EXPECT_EQ(sent(), (std::vector<OverlayMessage>{msg::DeleteItem{{1}}, msg::ReorderItems{{{2, 0}, {3, 1}}}}));
  // Deleting the last item moves nobody: no reorder.
  ASSERT_TRUE(apply(mutation::Delete{3}));
  EXPECT_EQ(sent(), (std::vector<OverlayMessage>{msg::DeleteItem{{3}}}));
}

// Item 7 is replaced where it stands and keeps index 0 despite the requested 5, while the new item
// 9 goes to the end with index 2.
TEST_F(OverlayItemsTest, UpsertReplacesInPlaceAndAppendsTheNew) {
  store({item(7, OverlayDataSource::Fps, 0, "old"), item(8, OverlayDataSource::CpuLoad, 1)});
  auto got = apply(
      mutation::Upsert{{item(9, OverlayDataSource::RamLoad, 0, "ram"), item(7, OverlayDataSource::GpuLoad, 5, "new")}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<OverlayItem>{item(7, OverlayDataSource::GpuLoad, 0, "new"),
                                            item(8, OverlayDataSource::CpuLoad, 1),
                                            item(9, OverlayDataSource::RamLoad, 2, "ram")}));
  // One AddItem covers new and replaced items alike. It lists them in the order of the request, 9
  // then 7, but with their final indexes, and leaves out the untouched item 8.
  EXPECT_EQ(
      sent(),
      (std::vector<OverlayMessage>{msg::AddItem{{{item(9, OverlayDataSource::RamLoad, 2, "ram"), std::nullopt},
                                                 {item(7, OverlayDataSource::GpuLoad, 0, "new"), std::nullopt}}}}));
}

// The binding is made when the item is added and does not follow later changes of the running
// game. With "zelda" running, a switch from Fps to GameLatency still keeps "apex"; a switch to
// RamLoad, which belongs to no game, removes the binding.
TEST_F(OverlayItemsTest, GameItemsFollowTheSmallestRunningGameUntilBoundOtherwise) {
  store({item(1, OverlayDataSource::CpuLoad, 0)});
  game_ = "apex";
  ASSERT_TRUE(apply(mutation::Add{item(2, OverlayDataSource::Fps)}));
  EXPECT_EQ(overlay_.item_games(), (std::map<std::int32_t, std::string>{{2, "apex"}}));
  // A game item that stays one keeps its binding; one that stops being one loses it.
  game_ = "zelda";
  ASSERT_TRUE(apply(mutation::Update{item(2, OverlayDataSource::GameLatency)}));
  EXPECT_EQ(overlay_.item_games(), (std::map<std::int32_t, std::string>{{2, "apex"}}));
  ASSERT_TRUE(apply(mutation::Update{item(2, OverlayDataSource::RamLoad)}));
  EXPECT_TRUE(overlay_.item_games().empty());
}

TEST_F(OverlayItemsTest, SetItemGameQueuesAResetOnlyWhenTheGameChanged) {
  store({item(1, OverlayDataSource::CpuLoad, 0), item(2, OverlayDataSource::Fps, 1, "fps")});
  auto bind = [&](std::int32_t id, std::string_view game) { return set_overlay_item_game(lock_, ctx_, id, game); };
  // Two separate refusals: the id must exist, and the item must have a per-game source.
  EXPECT_EQ(bind(9, "a.exe").error(), "overlay item does not exist");
  EXPECT_EQ(bind(1, "a.exe").error(), "overlay item is not a game data source");
  // Folder, extension, letter case, outer blanks and quotes are all stripped, so both calls bind
  // "apex". The first has no earlier game to leave and the second changes nothing, so neither
  // queues a reset.
  ASSERT_TRUE(bind(2, R"(C:\Games\Apex.exe)"));
  ASSERT_TRUE(bind(2, R"(  "D:\other\apex.EXE" )"));
  EXPECT_FALSE(reset_rx_.try_recv().has_value());
  ASSERT_TRUE(bind(2, "zelda.exe"));
  auto reset = reset_rx_.try_recv();
  ASSERT_TRUE(reset.has_value());
  // The reset carries the whole item without a value.
  EXPECT_EQ(*reset, (AssociationReset{{item(2, OverlayDataSource::Fps, 1, "fps"), std::nullopt}}));
  EXPECT_EQ(overlay_.item_games(), (std::map<std::int32_t, std::string>{{2, "zelda"}}));
}

// A change the overlay program would never be told of is not answered as done.
TEST_F(OverlayItemsTest, AClosedOutboxRefusesTheChangeAndKeepsTheList) {
  store({item(1, OverlayDataSource::CpuLoad, 0)});
  // Closing the receiving end makes sending impossible, as when the overlay program is gone.
  notify_rx_.close();
  auto got = apply(mutation::Add{item(2, OverlayDataSource::RamLoad)});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "overlay item change refused: the overlay sidecar is unavailable");
  // Item 2 must not appear in the database after the refusal.
  EXPECT_EQ(stored(), (std::vector<OverlayItem>{item(1, OverlayDataSource::CpuLoad, 0)}));
}

// The limit counts bytes: 256 pass and 257 are refused. In the upsert, item 6 is valid by itself
// but is not stored either, so one bad label refuses the whole request.
TEST_F(OverlayItemsTest, ALabelTheOverlayCannotShowIsRefusedBeforeAnythingChanges) {
  const std::vector<OverlayItem> before = {item(1, OverlayDataSource::Fps, 0), item(2, OverlayDataSource::CpuLoad, 1)};
  const std::string widest(overlay::kMaxItemLabelBytes, 'w');
  const std::string over = widest + "w";
  const std::string refused = "overlay item label is 257 bytes, over the 256-byte limit";
  struct Case {
    std::string_view name;
    OverlayItemMutation change;
    std::optional<std::string> error;  // none: accepted
  };
  const Case cases[] = {
      {"add over", mutation::Add{item(5, OverlayDataSource::RamLoad, 0, over)}, refused},
      {"update over", mutation::Update{item(2, OverlayDataSource::CpuLoad, 1, over)}, refused},
      {"upsert with one over",
       mutation::Upsert{{item(6, OverlayDataSource::GpuLoad, 0, "GPU"), item(7, OverlayDataSource::RamLoad, 0, over)}},
       refused},
      {"update at the bound", mutation::Update{item(2, OverlayDataSource::CpuLoad, 1, widest)}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is stored again for each case because an accepted change alters it.
    store(before);
    (void)sent();
    auto got = apply(c.change);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
      EXPECT_EQ(stored(), before);
      EXPECT_TRUE(sent().empty());
    } else {
      ASSERT_TRUE(got) << got.error();
      // The update leaves item 2 in its place at the end, so back() is the changed item.
      EXPECT_EQ(got->back().label, widest);
      EXPECT_EQ(sent().size(), 1u);
    }
  }
}

// Thousands of items at once would make one message over the pipe's frame limit, which would be
// dropped on its way: the change is refused instead of answered as done.
TEST_F(OverlayItemsTest, AChangeWhoseMessageIsOverTheFrameLimitIsRefused) {
  store({item(1, OverlayDataSource::Fps, 0)});
  // The labels alone come to 5000 × 256 = 1,280,000 bytes, more than the 1,048,576 a frame may
  // hold. Each label is exactly at its own limit, so it is the size of the message that refuses
  // the change, not the label check.
  std::vector<OverlayItem> many;
  for (std::int32_t id = 10; id < 10 + 5000; ++id)
    many.push_back(item(id, OverlayDataSource::CpuLoad, 0, std::string(overlay::kMaxItemLabelBytes, 'm')));
  auto got = apply(mutation::Upsert{std::move(many)});
  ASSERT_FALSE(got);
  // Only the start and end of the text are compared, as the exact byte count between them depends
  // on the encoding.
  EXPECT_TRUE(got.error().starts_with("overlay item change encodes to ")) << got.error();
  EXPECT_TRUE(got.error().ends_with(" bytes, over the 1048576-byte frame limit")) << got.error();
  EXPECT_EQ(stored(), (std::vector<OverlayItem>{item(1, OverlayDataSource::Fps, 0)}));
  EXPECT_TRUE(sent().empty());
}

// A label kept longer by an older build is shortened on a character boundary, stored so, and the
// other items are kept.
TEST_F(OverlayItemsTest, AStoredLabelOverTheBoundIsShortenedAndTheRestIsKept) {
  // 255 ASCII bytes, then "é" (two bytes) across the bound, then more.
  const std::string label = std::string(255, 'a') + "\xc3\xa9" + std::string(1000, 'b');
  // Cutting at 256 bytes would keep the first half of the two-byte character, so the label ends at
  // 255. The text is built by hand, which works because the label has no character that JSON would
  // need escaped.
  const std::string text = R"([{"id":1,"label":")" + label + R"(","data_source":"CpuLoad","index":0},)" +
                           R"({"id":2,"label":"GPU","data_source":"GpuLoad","index":1}])";
  // Inserted as raw text, because the test needs a label that a mutation would refuse.
  ASSERT_TRUE(db_->tree.insert(kOverlayItemsKey, text));
  const std::vector<OverlayItem> want = {item(1, OverlayDataSource::CpuLoad, 0, std::string(255, 'a')),
                                         item(2, OverlayDataSource::GpuLoad, 1, "GPU")};
  // This read does the shortening and writes the result back, so it must come before the raw value
  // is fetched below.
  EXPECT_EQ(stored(), want);
  auto kept = db_->tree.get(kOverlayItemsKey);
  // Two checks, because the lookup can fail and can also succeed without finding the key.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, serialize_overlay_items(want));
}

// The result follows the ids {3, 1}, not the list, and leaves out item 2, which was not asked for.
// A single unknown id makes the whole call fail; no partial list is returned.
TEST(PickOverlayItemsById, KeepsTheOrderOfTheIds) {
  const std::vector<OverlayItem> items = {item(1, OverlayDataSource::Fps), item(2, OverlayDataSource::CpuLoad),
                                          item(3, OverlayDataSource::RamLoad)};
  EXPECT_EQ(pick_overlay_items_by_id({3, 1}, items).value(),
            (std::vector<OverlayItem>{item(3, OverlayDataSource::RamLoad), item(1, OverlayDataSource::Fps)}));
  EXPECT_EQ(pick_overlay_items_by_id({3, 4}, items).error(), "persisted overlay item was not found");
}

}  // namespace
}  // namespace vexa::app
