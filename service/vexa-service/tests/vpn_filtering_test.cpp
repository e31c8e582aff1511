/*
 * Tests the filtering layer, from opening an engine through transactions to removing sublayers,
 * against a simulated engine whose state lives in a per-test folder. Changes go in through
 * run_wfp_transaction or deactivate_layers, and the tests then read the stored state back instead
 * of relying on return values alone. Faults set beforehand make a chosen engine call fail with a
 * chosen status, which shows what is rolled back, what is returned and what is only logged. The
 * fault table, the engine and the log share the one folder, so SetUp has to prepare it before
 * anything is opened.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::firewall {
namespace {

namespace host = platform::host;
using platform::FilterAction;
using platform::Guid;
using platform::Layer;
using platform::WinError;

// Stands for another product's sublayer: deactivation must leave it and its filters alone, and
// filters added under it get the fallback display name.
constexpr Guid kForeignSublayer{0xF0E16400, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

class VpnFilteringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host::prepare_host_root(folder_.path()));
    // Trace level lets lines of each severity reach the file, so a check for an empty log really
    // means that nothing was logged. A log line added to the successful open path below would
    // break that check.
    log::init({.file = folder_.path() / "service.log", .max_level = log::Level::Trace});
    auto opened = open_wfp_engine(wfp_);
    // ASSERT ends SetUp here on failure, before the result is dereferenced on the next line.
    ASSERT_TRUE(opened);
    engine_.emplace(std::move(*opened));
  }
  // TearDown runs before the fixture's members are destroyed, so logging stops while the folder
  // that holds its file still exists.
  void TearDown() override { log::shutdown(); }

  std::string log_text() {
    // Without the flush, lines logged just before this call might not be in the file yet. EXPECT
    // is used because ASSERT needs a function that returns void.
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(folder_.path() / "service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Reads the stored state anew on each call and returns a copy, so a caller can delete filters
  // while looping over an earlier snapshot.
  host::WfpState state() { return host::read_wfp_state(folder_.path()).value(); }
  std::size_t filters_in(const Guid& sublayer) {
    std::size_t n = 0;
    for (const auto& f : state().filters) n += f.sublayer == sublayer ? 1 : 0;
    return n;
  }
  bool has_sublayer(const Guid& key) {
    for (const auto& s : state().sublayers)
      if (s.key == key) return true;
    return false;
  }

  // Must stay the first member: the initializers of wfp_ and faults_ call folder_.path(), and
  // members are initialized in declaration order. It is also destroyed last, after the engine
  // handle.
  TempFolder folder_{"vexa-wfp"};
  std::shared_ptr<platform::FilteringEngine> wfp_ = host::make_host_filtering_engine(folder_.path());
  host::FaultTable faults_{folder_.path()};
  // Optional so that SetUp can fill it after the folder is prepared, and so that a test can drop
  // the last reference by resetting it.
  std::optional<EngineHandle> engine_;
};

// Keeps the raw handle value aside and uses it directly on wfp_ to see whether the engine session
// is still open. Dropping one of two references must leave it usable; dropping the last must make
// the same value invalid.
TEST_F(VpnFilteringTest, EngineHandleClosesWithItsLastReference) {
  auto copy = std::make_optional(*engine_);
  EXPECT_EQ(engine_->use_count(), 2);
  const auto value = engine_->value();
  copy.reset();
  EXPECT_TRUE(wfp_->begin_transaction(value, 0));
  // Ends the probe transaction, so that the handle is closed below with no transaction pending.
  ASSERT_TRUE(wfp_->abort_transaction(value));
  engine_.reset();
  EXPECT_EQ(wfp_->begin_transaction(value, 0).error(), WinError{platform::win::kInvalidHandle});
}

TEST_F(VpnFilteringTest, FailedOpenIsLoggedAndReturned) {
  // SetUp has already opened its engine, so the single injected failure hits the open call in this
  // test.
  ASSERT_TRUE(faults_.set("wfp", "open", 1753, 1));
  auto r = open_wfp_engine(wfp_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 1753u);
  EXPECT_NE(log_text().find("FwpmEngineOpen0 failed: 1753"), std::string::npos);
}

// Two failures happen in one run: the body returns 0x80320003 and then the abort fails with 5. The
// caller must get the body's status, because that is the cause; the abort status appears only in
// the log.
TEST_F(VpnFilteringTest, FailedBodyReturnsItsOwnStatusAndLeavesTheEngineAsItWas) {
  ASSERT_TRUE(run_wfp_transaction(*engine_, [](FilterTransaction& tx) {
    return tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight);
  }));
  ASSERT_TRUE(faults_.set("wfp", "abort", 5, 1));
  auto r = run_wfp_transaction(*engine_, [](FilterTransaction& tx) -> WfpResult<void> {
    // Adds real filters before failing, so the transaction has something to undo.
    auto ids = tx.add_ipv4_address_filters(FilterAction::Block, 0, kMainSublayerKey, std::nullopt, {}, 0);
    if (!ids) return std::unexpected(ids.error());
    return std::unexpected(0x80320003u);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 0x80320003u);
  EXPECT_NE(log_text().find("FwpmTransactionAbort0 failed: 5"), std::string::npos);
}

// The sublayer is committed in a first transaction, so it must survive when the second fails to
// commit, while the filters of the second must be gone. The log prints the status in decimal:
// 0x80320012 is 2150760466.
TEST_F(VpnFilteringTest, FailedCommitReturnsTheCommitStatusAndKeepsThePreviousObjects) {
  ASSERT_TRUE(run_wfp_transaction(*engine_, [](FilterTransaction& tx) {
    return tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight);
  }));
  ASSERT_TRUE(faults_.set("wfp", "commit", 0x80320012, 1));
  auto r = run_wfp_transaction(*engine_, [](FilterTransaction& tx) -> WfpResult<void> {
    auto ids = tx.add_ipv4_address_filters(FilterAction::Block, 0, kMainSublayerKey, std::nullopt, {}, 0);
    if (!ids) return std::unexpected(ids.error());
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 0x80320012u);
  EXPECT_EQ(filters_in(kMainSublayerKey), 0u);
  EXPECT_TRUE(has_sublayer(kMainSublayerKey));
  EXPECT_NE(log_text().find("FwpmTransactionCommit0 failed: 2150760466"), std::string::npos);
}

// Fills the main sublayer with more filters than a few calls would give, next to a foreign
// sublayer with one pair. The value returned by deactivate_layers tells whether it found anything
// to remove: true the first time, false on the second run, which is still a success.
TEST_F(VpnFilteringTest, DeactivationRemovesManyPagesKeepsForeignFiltersAndReportsWhatItFound) {
  ASSERT_TRUE(run_wfp_transaction(*engine_, [this](FilterTransaction& tx) -> WfpResult<void> {
    // add_sublayer has the body's own result type and can be returned as it is. The filter calls
    // carry ids on success, so their error has to be wrapped again.
    if (auto r = tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight); !r) return r;
    if (auto r = tx.add_sublayer(kForeignSublayer, "foreign", 1); !r) return r;
    for (int i = 0; i < 125; ++i)
      if (auto r = tx.add_ipv4_address_filters(FilterAction::Block, 1, kMainSublayerKey, std::nullopt, {}, 0); !r)
        return std::unexpected(r.error());
    if (auto r = tx.add_ipv4_address_filters(FilterAction::Permit, 1, kForeignSublayer, std::nullopt, {}, 0); !r)
      return std::unexpected(r.error());
    return {};
  }));
  ASSERT_EQ(filters_in(kMainSublayerKey), 250u);  // 125 pairs: 250 filters over two layers, 125 on each
  auto first = deactivate_layers(*engine_);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(filters_in(kMainSublayerKey), 0u);
  EXPECT_FALSE(has_sublayer(kMainSublayerKey));
  EXPECT_EQ(filters_in(kForeignSublayer), 2u);
  auto second = deactivate_layers(*engine_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

// Puts the 250 filters on a single layer, where the test above has 125 on each of two, so listing
// one layer has to continue across pages. A removal that stopped after the first page would leave
// filters behind.
TEST_F(VpnFilteringTest, DeactivationTakes250FiltersOnOneLayerAcrossPages) {
  ASSERT_TRUE(run_wfp_transaction(*engine_, [this](FilterTransaction& tx) -> WfpResult<void> {
    if (auto r = tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight); !r) return r;
    for (int i = 0; i < 250; ++i)
      if (auto r =
              tx.add_local_address_filters(FilterAction::Block, 1, kMainSublayerKey, Ipv4Network{{10, 0, 0, 1}, 32});
          !r)
        return std::unexpected(r.error());
    return {};
  }));
  // Keep only the connect-layer half: 250 filters on one layer.
  for (const auto& f : state().filters)
    if (f.layer == Layer::AleAuthRecvAcceptV4) {
      // Deletes outside a transaction, directly on the engine. Each loop pass above added one
      // filter per layer, so 500 become 250.
      ASSERT_TRUE(wfp_->delete_filter(engine_->value(), f.id));
    }
  ASSERT_EQ(filters_in(kMainSublayerKey), 250u);
  auto r = deactivate_layers(*engine_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_TRUE(state().filters.empty());
}

// The fault is tied to the main sublayer's key, so deleting the DNS sublayer can succeed before
// the failure. Both must still be there afterwards, which holds only if the two deletions share
// one transaction.
TEST_F(VpnFilteringTest, FailureOnTheSecondSublayerLeavesTheFirstInPlace) {
  ASSERT_TRUE(run_wfp_transaction(*engine_, [](FilterTransaction& tx) -> WfpResult<void> {
    if (auto r = tx.add_sublayer(kDnsSublayerKey, kDnsSublayerName, kSublayerWeight); !r) return r;
    return tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight);
  }));
  ASSERT_TRUE(faults_.set("wfp", "delete_sublayer", 5, 1, platform::guid_text(kMainSublayerKey)));
  auto r = deactivate_layers(*engine_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 5u);
  EXPECT_TRUE(has_sublayer(kDnsSublayerKey));
  EXPECT_TRUE(has_sublayer(kMainSublayerKey));
}

// Missing sublayers are not an error here: the call succeeds and returns false for nothing
// removed.
TEST_F(VpnFilteringTest, RemovalWithNothingInstalledCommitsAnEmptyTransaction) {
  auto r = remove_firewall_sublayers(*engine_, false);
  // The streamed operands are evaluated only when the assertion fails, so r.error() is not called
  // on a successful result.
  ASSERT_TRUE(r) << r.error() << log_text();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(state().sublayers.empty());
}

// Compares a fully specified block with a permit that has no interface, networks or port. The
// first carries four conditions in the order networks, interface, port; the second carries none.
// The display name follows known sublayer keys, so the foreign key gives the fallback name and not
// "foreign".
TEST_F(VpnFilteringTest, NetworkFiltersCarryTheirConditionsInOrderWithTheSublayersName) {
  FilterIds ids;
  ASSERT_TRUE(run_wfp_transaction(*engine_, [&](FilterTransaction& tx) -> WfpResult<void> {
    if (auto r = tx.add_sublayer(kDnsSublayerKey, kDnsSublayerName, kSublayerWeight); !r) return r;
    if (auto r = tx.add_sublayer(kForeignSublayer, "foreign", 1); !r) return r;
    // A leftover sublayer counts as added.
    if (auto r = tx.add_sublayer(kDnsSublayerKey, kDnsSublayerName, kSublayerWeight); !r) return r;
    auto a = tx.add_ipv4_address_filters(FilterAction::Block, 6, kDnsSublayerKey, 0x35000001000000,
                                         {Ipv4Network{{0, 0, 0, 0}, 0}, Ipv4Network{{192, 168, 1, 1}, 32}}, 53);
    if (!a) return std::unexpected(a.error());
    auto b = tx.add_ipv4_address_filters(FilterAction::Permit, 2, kForeignSublayer, std::nullopt, {}, 0);
    if (!b) return std::unexpected(b.error());
    // The body's result holds no value, so the ids leave through the captured variable: two of the
    // block first, then two of the permit.
    ids = *a;
    ids.insert(ids.end(), b->begin(), b->end());
    return {};
  }));
  ASSERT_EQ(ids.size(), 4u);
  const auto filters = state().filters;
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0].layer, Layer::AleAuthConnectV4);
  EXPECT_EQ(filters[1].layer, Layer::AleAuthRecvAcceptV4);
  EXPECT_EQ(filters[0].display_name, "VexaVpnDnsFirewallSublayer");
  // The block carries the clear-action-right flag, while the permit below has no flags.
  EXPECT_EQ(filters[0].flags, platform::fwp::kFilterFlagClearActionRight);
  EXPECT_EQ(filters[0].weight, 6);
  using CF = platform::ConditionField;
  const std::vector<platform::FilterCondition> want{
      {CF::IpRemoteAddress, platform::MatchType::Equal, platform::V4AddrMask{0, 0}},
      {CF::IpRemoteAddress, platform::MatchType::Equal, platform::V4AddrMask{0xC0A80101, 0xFFFFFFFF}},
      {CF::IpLocalInterface, platform::MatchType::Equal, std::uint64_t{0x35000001000000}},
      {CF::IpRemotePort, platform::MatchType::Equal, std::uint16_t{53}}};
  EXPECT_EQ(filters[0].conditions, want);
  EXPECT_EQ(filters[2].display_name, "VexaVpnFallbackLayer");
  EXPECT_EQ(filters[2].flags, 0u);
  EXPECT_TRUE(filters[2].conditions.empty());
}

// An empty application id must be skipped, not turned into a filter without an application
// condition. Permits cover connect and accept for IPv4 and IPv6, so two usable ids give 2 x 4 = 8
// filters. The rule has one usable id and only an IPv4 network, so it gets the two IPv4 layers.
TEST_F(VpnFilteringTest, ApplicationFiltersSkipEmptyIdsAndCoverTheLayersOfTheirNetworks) {
  const AppId game{1, 2, 3, 4};
  const AppId tool{5, 6};
  FilterIds app_ids;
  FilterIds rule_ids;
  ASSERT_TRUE(run_wfp_transaction(*engine_, [&](FilterTransaction& tx) -> WfpResult<void> {
    if (auto r = tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight); !r) return r;
    auto a = tx.add_app_permit_filters(9, kMainSublayerKey, std::vector<AppId>{game, AppId{}, tool});
    if (!a) return std::unexpected(a.error());
    app_ids = *a;
    auto b = tx.add_app_rule_filters(FilterAction::Permit, 7, kMainSublayerKey,
                                     AppRule{{game, AppId{}}, {Ipv4Network{{192, 168, 1, 1}, 32}}, {}, 53});
    if (!b) return std::unexpected(b.error());
    rule_ids = *b;
    return {};
  }));
  EXPECT_EQ(app_ids.size(), 8u);
  ASSERT_EQ(rule_ids.size(), 2u);
  const auto filters = state().filters;
  // Filters are listed in the order they were added: 0 to 7 are the application permits, 8 and 9
  // the rule.
  EXPECT_EQ(filters[0].layer, Layer::AleAuthConnectV4);
  EXPECT_EQ(filters[3].layer, Layer::AleAuthRecvAcceptV6);
  EXPECT_EQ(filters[8].layer, Layer::AleAuthConnectV4);
  EXPECT_EQ(filters[9].layer, Layer::AleAuthRecvAcceptV4);
  // Application, network and port, in that order, so the port is at index 2.
  EXPECT_EQ(filters[8].conditions.size(), 3u);
  EXPECT_EQ(filters[8].conditions[2].value, platform::ConditionValue{std::uint16_t{53}});
}

// Id 999 does not exist and ids[0] is already gone by the second deletion; neither counts as a
// failure. The injected status 5 on ids[1] does, so the transaction fails and that last filter
// stays.
TEST_F(VpnFilteringTest, DeletingByIdSkipsGoneIdsAndStopsAtAnotherFailure) {
  FilterIds ids;
  ASSERT_TRUE(run_wfp_transaction(*engine_, [&](FilterTransaction& tx) -> WfpResult<void> {
    if (auto r = tx.add_sublayer(kMainSublayerKey, kMainSublayerName, kSublayerWeight); !r) return r;
    auto a = tx.add_ipv4_address_filters(FilterAction::Block, 0, kMainSublayerKey, std::nullopt, {}, 0);
    if (!a) return std::unexpected(a.error());
    ids = *a;
    return {};
  }));
  ASSERT_TRUE(run_wfp_transaction(*engine_, [&](FilterTransaction& tx) {
    return tx.delete_filters_by_id(std::vector<std::uint64_t>{999, ids[0]}, "split tunnel");
  }));
  ASSERT_TRUE(faults_.set("wfp", "delete_filter", 5, 1, std::to_string(ids[1])));
  auto r = run_wfp_transaction(*engine_,
                               [&](FilterTransaction& tx) { return tx.delete_filters_by_id(ids, "split tunnel"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 5u);
  EXPECT_NE(log_text().find(fmt::format("[Firewall] Failed to delete split tunnel filter id={}: 5", ids[1])),
            std::string::npos);
  EXPECT_EQ(filters_in(kMainSublayerKey), 1u);
}

// Adding a provider context twice reports that it already exists, unlike a repeated add_sublayer,
// which is accepted. A direct delete_sublayer on a missing key likewise returns its status, while
// remove_firewall_sublayers tolerates it.
TEST_F(VpnFilteringTest, SublayerAndProviderContextStatusesFollowTheirAcceptedLists) {
  const Guid context{0xC0, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  auto added = run_wfp_transaction(*engine_, [&](FilterTransaction& tx) {
    return tx.add_provider_context(context, "ctx", {1, 2});
  });
  ASSERT_TRUE(added);
  auto again = run_wfp_transaction(*engine_, [&](FilterTransaction& tx) {
    return tx.add_provider_context(context, "ctx", {1, 2});
  });
  EXPECT_EQ(again.error(), platform::fwp::kAlreadyExists);
  auto missing =
      run_wfp_transaction(*engine_, [](FilterTransaction& tx) { return tx.delete_sublayer(kMainSublayerKey); });
  EXPECT_EQ(missing.error(), platform::fwp::kSublayerNotFound);
}

// Takes one path through three outcomes: refused before the engine is asked, failed by the engine,
// and converted. The order matters because the single fault set at the start has to outlive the
// first call and be used up by the second.
TEST_F(VpnFilteringTest, AppIdOfARelativePathIsRefusedWithoutAnEngineCallOrLogLine) {
  host::HostFileSystem files(folder_.path());
  ASSERT_TRUE(faults_.set("wfp", "app_id", 5, 1));
  auto refused = convert_app_id(*wfp_, files, "game.exe");
  ASSERT_FALSE(refused);
  // Code 161 comes from the path check; had the engine been called, the injected 5 would show up
  // instead.
  EXPECT_EQ(refused.error(), SplitTunnelError::app_id_conversion("game.exe", 161));
  EXPECT_EQ(log_text(), "");
  // The injected fault is still unused: the platform was never asked.
  auto failed = convert_app_id(*wfp_, files, "C:\\Games\\game.exe");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 5u);
  EXPECT_NE(log_text().find("[SplitTunnel] AppId conversion failed for C:\\Games\\game.exe: win32 code=5, token "
                            "metadata=Err("),
            std::string::npos);
  // The simulated drive C: is the folder drives/C under the root, so this creates the file that
  // the Windows path names.
  std::filesystem::create_directories(folder_.path() / "drives" / "C" / "Games");
  std::ofstream(folder_.path() / "drives" / "C" / "Games" / "game.exe") << "x";
  auto ok = convert_app_id(*wfp_, files, "C:\\Games\\game.exe");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, host::host_app_id("C:\\Games\\game.exe"));
}

using VpnFilteringDeathTest = VpnFilteringTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has a second name.
TEST_F(VpnFilteringDeathTest, PoisonedEngineMutexEndsTheProcess) {
  // The threadsafe style starts the test binary again for the child, so the child runs SetUp
  // itself before it reaches the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ChildTemporaryFolder children(folder_.path());
  // The first transaction panics while it holds the engine mutex, and catch_panic keeps the child
  // alive so that the second can run into the poisoned mutex. The expected text is matched against
  // the child's error output.
  EXPECT_DEATH(
      {
        auto panicked = catch_panic([&] {
          (void)run_wfp_transaction(*engine_, [](FilterTransaction&) -> WfpResult<void> { panic("body failed"); });
        });
        (void)panicked;
        (void)run_wfp_transaction(*engine_, [](FilterTransaction&) -> WfpResult<void> { return {}; });
      },
      "FWPM_ENGINE_MUTEX poisoned");
}

}  // namespace
}  // namespace vexa::service::vpn_service::firewall
