/*
 * Exercises the filtering engine through its handles and checks the results in two ways: by the
 * status a call returns, and by reading the stored state from the temporary root with
 * read_wfp_state, which goes past the engine. The fixture gives each of its tests a fresh root
 * with an engine on it, so no objects carry over. Within a test the order of calls matters: a
 * sublayer has to be there before its filters, and a registered callout and a provider context
 * before a filter that refers to them. The last test needs neither handle nor root, since it
 * passes plain vectors of filters and sublayers to evaluate_flow.
 */
#include "libs/platform/host/host_filtering_engine.h"

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

// The two sublayer keys differ in their first field alone, so a comparison that skipped that field
// would mix them up.
constexpr Guid kSublayerA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kSublayerB{0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kCallout{0xCA110000, 0x1, 0x2, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr Guid kContext{0xC0417E47, 0x1, 0x2, {2, 2, 2, 2, 2, 2, 2, 2}};

// Without conditions the filter matches every flow of its layer. The id stays unset here: the
// engine hands one out on adding, and the flow evaluation test numbers its filters itself.
Filter filter_in(const Guid& sublayer, FilterAction action, std::uint8_t weight,
                 std::vector<FilterCondition> conditions = {}, Layer layer = Layer::AleAuthConnectV4) {
  Filter f;
  f.display_name = "test filter";
  f.sublayer = sublayer;
  f.action = action;
  f.weight = weight;
  f.layer = layer;
  f.conditions = std::move(conditions);
  return f;
}

FilterCondition remote_v4(std::uint32_t address, std::uint32_t mask) {
  return {ConditionField::IpRemoteAddress, MatchType::Equal, V4AddrMask{address, mask}};
}
FilterCondition remote_port(std::uint16_t port) { return {ConditionField::IpRemotePort, MatchType::Equal, port}; }

class HostFilteringEngineTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a fatal ASSERT needs a function returning void. After a failed open the
  // test goes on with handle 0.
  EngineHandleValue open() {
    auto h = engine_->open({});
    EXPECT_TRUE(h);
    return h.value_or(0);
  }
  // A failing ASSERT in here returns from this helper, not from the test that called it.
  void add_sublayer(EngineHandleValue h, const Guid& key, std::uint16_t weight = 0xFFFF) {
    ASSERT_TRUE(engine_->add_sublayer(h, Sublayer{key, "sublayer", "", 0, weight}));
  }

  // Must stay declared before engine_: members are initialised in this order and the engine takes
  // its path from root_. On destruction the engine's pointer is released first, then the root.
  testing::TempRoot root_;
  std::shared_ptr<FilteringEngine> engine_ = make_host_filtering_engine(root_.path());
};

TEST_F(HostFilteringEngineTest, AbortRestoresTheSnapshotAndCommitShowsEverythingToOtherHandles) {
  const auto writer = open();
  const auto reader = open();
  add_sublayer(writer, kSublayerA);
  ASSERT_TRUE(engine_->begin_transaction(writer, 0));
  // The refused second begin leaves the first transaction open, since the add and the abort below
  // still work on it.
  EXPECT_EQ(engine_->begin_transaction(writer, 0).error(), WinError{fwp::kTxnInProgress});
  ASSERT_TRUE(engine_->add_filter(writer, filter_in(kSublayerA, FilterAction::Block, 1)));
  ASSERT_TRUE(engine_->abort_transaction(writer));
  // Read from the stored state rather than through a handle, so a filter left behind on disk by
  // the abort would show.
  ASSERT_TRUE(read_wfp_state(root_.path())->filters.empty());

  ASSERT_TRUE(engine_->begin_transaction(writer, 0));
  ASSERT_TRUE(engine_->add_filter(writer, filter_in(kSublayerA, FilterAction::Block, 1)));
  ASSERT_TRUE(engine_->add_filter(writer, filter_in(kSublayerA, FilterAction::Permit, 2)));
  ASSERT_TRUE(engine_->commit_transaction(writer));
  EXPECT_EQ(engine_->commit_transaction(writer).error(), WinError{fwp::kNoTxnInProgress});

  // The objects belong to the machine: closing the handle that added them keeps them.
  ASSERT_TRUE(engine_->close(writer));
  EXPECT_EQ(engine_->close(writer).error(), WinError{win::kInvalidHandle});
  auto state = read_wfp_state(root_.path());
  ASSERT_TRUE(state);
  ASSERT_EQ(state->filters.size(), 2u);
  EXPECT_GT(state->filters[0].id, 0u);
  // Ids are non-zero and grow in the order of adding.
  EXPECT_GT(state->filters[1].id, state->filters[0].id);
  // The reader was opened before the sublayer was added and still finds it after the writer is
  // gone.
  EXPECT_TRUE(engine_->get_sublayer(reader, kSublayerA));
}

TEST_F(HostFilteringEngineTest, ClosingAHandleAbortsItsOpenTransaction) {
  const auto h = open();
  add_sublayer(h, kSublayerA);
  ASSERT_TRUE(engine_->begin_transaction(h, 0));
  ASSERT_TRUE(engine_->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1)));
  // No explicit abort: the close has to drop the filter that was added but not committed.
  ASSERT_TRUE(engine_->close(h));
  EXPECT_TRUE(read_wfp_state(root_.path())->filters.empty());
}

TEST_F(HostFilteringEngineTest, ObjectRulesAnswerThePlatformsStatuses) {
  const auto h = open();
  EXPECT_EQ(engine_->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1)).error(),
            WinError{fwp::kSublayerNotFound});
  add_sublayer(h, kSublayerA);
  EXPECT_EQ(engine_->add_sublayer(h, Sublayer{kSublayerA, "again", "", 0, 1}).error(), WinError{fwp::kAlreadyExists});
  auto id = engine_->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1));
  ASSERT_TRUE(id);
  // A sublayer cannot go while a filter refers to it. Deleting that filter further down is what
  // lets the same call succeed.
  EXPECT_EQ(engine_->delete_sublayer(h, kSublayerA).error(), WinError{fwp::kInUse});
  // An IPv6 address on an IPv4 layer does not fit.
  EXPECT_EQ(engine_
                ->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1,
                                          {{ConditionField::IpRemoteAddress, MatchType::Equal, V6AddrMask{}}}))
                .error(),
            WinError{fwp::kTypeMismatch});
  // This removes the sublayer's one filter. Had the mismatched IPv6 filter been stored in spite of
  // its error, the sublayer would still be in use below.
  ASSERT_TRUE(engine_->delete_filter(h, *id));
  EXPECT_EQ(engine_->delete_filter(h, *id).error(), WinError{fwp::kFilterNotFound});
  EXPECT_TRUE(engine_->delete_sublayer(h, kSublayerA));
  EXPECT_EQ(engine_->delete_sublayer(h, kSublayerA).error(), WinError{fwp::kSublayerNotFound});

  // A callout exists only once its driver registered it; a callout filter needs the callout.
  add_sublayer(h, kSublayerB);
  const Callout callout{kCallout, "redirect", fwp::kCalloutFlagUsesProviderContext, Layer::AleConnectRedirectV4};
  EXPECT_EQ(engine_->add_callout(h, callout).error(), WinError{fwp::kCalloutNotFound});
  Filter callout_filter = filter_in(kSublayerB, FilterAction::CalloutUnknown, 0, {}, Layer::AleConnectRedirectV4);
  callout_filter.callout = kCallout;
  callout_filter.flags = fwp::kFilterFlagHasProviderContext;
  callout_filter.provider_context = kContext;
  // Both the callout and the provider context are missing at this point, and the callout is the
  // one reported. The same filter gets the context's status once the callout has been added.
  EXPECT_EQ(engine_->add_filter(h, callout_filter).error(), WinError{fwp::kCalloutNotFound});
  // Plays the driver's part. Registering the key does not add the callout: add_callout is still
  // needed, and now succeeds.
  ASSERT_TRUE(register_callout_key(root_.path(), kCallout));
  ASSERT_TRUE(engine_->add_callout(h, callout));
  EXPECT_EQ(engine_->add_callout(h, callout).error(), WinError{fwp::kAlreadyExists});
  EXPECT_EQ(engine_->add_filter(h, callout_filter).error(), WinError{fwp::kProviderContextNotFound});
  ProviderContext context{kContext, "context", 0, fwp::kGeneralContext, {1, 2, 3}, 0};
  auto context_id = engine_->add_provider_context(h, context);
  ASSERT_TRUE(context_id);
  EXPECT_NE(*context_id, 0u);
  EXPECT_EQ(engine_->add_provider_context(h, context).error(), WinError{fwp::kAlreadyExists});
  ASSERT_TRUE(engine_->add_filter(h, callout_filter));
  // The filter just added holds both objects, so neither can be deleted.
  EXPECT_EQ(engine_->delete_callout(h, kCallout).error(), WinError{fwp::kInUse});
  EXPECT_EQ(engine_->delete_provider_context(h, kContext).error(), WinError{fwp::kInUse});
}

TEST_F(HostFilteringEngineTest, EnumerationPagesThroughOneLayerAndSurvivesDeletesBetweenPages) {
  const auto h = open();
  add_sublayer(h, kSublayerA);
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(engine_->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1)));
  ASSERT_TRUE(engine_->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1, {}, Layer::AleAuthConnectV6)));
  // The template names the IPv4 layer, so the one IPv6 filter added above must not turn up in a
  // page.
  auto e = engine_->create_filter_enum(h, FilterEnumTemplate{Layer::AleAuthConnectV4});
  ASSERT_TRUE(e);
  std::vector<std::size_t> pages;
  while (true) {
    auto page = engine_->enum_filters(h, *e, 100);
    ASSERT_TRUE(page);
    if (page->empty()) break;
    pages.push_back(page->size());
    // Deleting what was just read tests the cursor. One that counted positions in the live list
    // would skip: after 100 deletes 150 filters remain, position 100 leaves 50, and the pages
    // would be 100 and 50 instead of 100, 100 and 50.
    for (const auto& f : *page) ASSERT_TRUE(engine_->delete_filter(h, f.id));
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
  ASSERT_TRUE(engine_->destroy_filter_enum(h, *e));
  EXPECT_EQ(engine_->destroy_filter_enum(h, *e).error(), WinError{win::kInvalidHandle});
  // The survivor is the filter on the IPv6 layer.
  EXPECT_EQ(read_wfp_state(root_.path())->filters.size(), 1u);
}

TEST_F(HostFilteringEngineTest, InjectedFaultsHitTheNamedSublayerOnly) {
  const auto h = open();
  add_sublayer(h, kSublayerA);
  add_sublayer(h, kSublayerB);
  FaultTable faults(root_.path());
  // Arms status 5 for one call, narrowed to sublayer B by its key as text. The add to A must pass
  // without using the fault up, the first add to B takes it, and the second add to B works again.
  ASSERT_TRUE(faults.set("wfp", "add_filter", 5, 1, guid_text(kSublayerB)));
  EXPECT_TRUE(engine_->add_filter(h, filter_in(kSublayerA, FilterAction::Block, 1)));
  EXPECT_EQ(engine_->add_filter(h, filter_in(kSublayerB, FilterAction::Block, 1)).error(), WinError{5});
  EXPECT_TRUE(engine_->add_filter(h, filter_in(kSublayerB, FilterAction::Block, 1)));
}

TEST_F(HostFilteringEngineTest, AppIdsAreTheNormalisedDevicePathAndNeedAnExistingFile) {
  // The file has to exist below the root's C: folder, because the lookup checks for it.
  std::filesystem::create_directories(root_.drive_c() / "Games");
  std::ofstream(root_.drive_c() / "Games" / "Game.exe") << "x";
  auto id = engine_->app_id_from_file_name("C:\\Games\\Game.exe");
  ASSERT_TRUE(id);
  // Other case and forward slashes give the same id, so a filter matches however the path was
  // spelled.
  EXPECT_EQ(*id, host_app_id("c:/games/GAME.EXE"));
  const std::string expected = "\\device\\harddiskvolume3\\games\\game.exe";
  // Two bytes for each character and two more at the end: the path has 38 characters, which makes
  // 78 bytes. The loop below finds each character's low byte at the even offsets.
  ASSERT_EQ(id->size(), expected.size() * 2 + 2);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*id)[2 * i], static_cast<std::uint8_t>(expected[i]));
  // A missing file in an existing folder and a missing folder have different statuses.
  EXPECT_EQ(engine_->app_id_from_file_name("C:\\Games\\Missing.exe").error(), WinError{win::kFileNotFound});
  EXPECT_EQ(engine_->app_id_from_file_name("C:\\Nowhere\\Missing.exe").error(), WinError{win::kPathNotFound});
}

// Within a sublayer the matching filter of greatest weight decides. Between sublayers a block
// beats a permit, whatever the filters' weights.
TEST(HostFlowEvaluation, HeaviestMatchDecidesWithinASublayerAndABlockWinsAcross) {
  std::vector<Filter> filters;
  auto add = [&](Filter f) {
    // Numbers the filters from 1 in the order of adding, which is what the deciding column of the
    // cases refers to.
    f.id = filters.size() + 1;
    filters.push_back(std::move(f));
  };
  add(filter_in(kSublayerA, FilterAction::Block, 0));                                         // 1: all
  add(filter_in(kSublayerA, FilterAction::Permit, 2, {remote_v4(0xCB00710A, 0xFFFFFFFF)}));   // 2: 203.0.113.10
  add(filter_in(kSublayerA, FilterAction::Permit, 3, {remote_port(67)}));                     // 3
  add(filter_in(kSublayerB, FilterAction::Block, 6, {remote_port(53)}));                      // 4
  add(filter_in(kSublayerA, FilterAction::Permit, 9, {remote_port(53), remote_port(5353)}));  // 5: either port
  // Equal sublayer weights, so the block from B cannot be put down to B being the heavier one.
  const std::vector<Sublayer> sublayers{{kSublayerA, "a", "", 0, 0xFFFF}, {kSublayerB, "b", "", 0, 0xFFFF}};
  struct Case {
    std::string_view name;
    Ipv4Address remote;
    std::uint16_t port;
    FlowVerdict want;
    std::uint64_t deciding;
  };
  // Port 53 traced: in A filters 1 (block, weight 0) and 5 (permit, weight 9) match, so A permits;
  // in B filter 4 blocks, and the block wins although 9 outweighs 6. For port 5353 B has no match,
  // so A's permit stands.
  const Case cases[] = {
      {"nothing but the catch-all", {198, 51, 100, 7}, 443, FlowVerdict::Block, 1},
      {"endpoint permit outweighs the block", {203, 0, 113, 10}, 51820, FlowVerdict::Permit, 2},
      {"port condition", {198, 51, 100, 7}, 67, FlowVerdict::Permit, 3},
      {"a block of another sublayer wins over a permit", {198, 51, 100, 7}, 53, FlowVerdict::Block, 4},
      {"conditions on one field are alternatives", {198, 51, 100, 7}, 5353, FlowVerdict::Permit, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flow flow;
    flow.remote_address = c.remote;
    flow.remote_port = c.port;
    const auto d = evaluate_flow(filters, sublayers, flow);
    EXPECT_EQ(d.verdict, c.want);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(d.filter, nullptr);
    EXPECT_EQ(d.filter->id, c.deciding);
  }
  // All the filters sit on the IPv4 connect layer, so not even the catch-all applies. With no
  // match the verdict is a permit and the filter is null.
  Flow v6;
  v6.layer = Layer::AleAuthConnectV6;
  v6.remote_address = Ipv6Address{};
  const auto none = evaluate_flow(filters, sublayers, v6);
  EXPECT_EQ(none.verdict, FlowVerdict::Permit);
  EXPECT_EQ(none.filter, nullptr);
}

}  // namespace
}  // namespace vexa::platform::host
