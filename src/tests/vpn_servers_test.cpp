// The VPN server list (binary form, normalisation, stored copy, the load against the fake account
// API), the ping runs on scripted ICMP echoes, and the public IP lookup against three echo fakes.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "libs/json/reader.h"
#include "libs/platform/host/host_icmp_echo.h"
#include "libs/runtime/log.h"
#include "src/auth/logout.h"
#include "src/state/shared_state.h"
#include "src/tests/vpn_account_fixture.h"
#include "src/vpn/commands.h"
#include "src/vpn/ping_run.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/server_list.h"

namespace vexa::app::vpn {
namespace {

using namespace std::chrono_literals;
using http::testing::FakeResponse;

// The shared sample: one entry with one group in which both optional fields, nodes and rtt_ping,
// are filled. Tests that need an absent field reset it on their own copy, since each call builds a
// fresh list.
std::vector<ServerEntry> tiny_list() {
  return {ServerEntry{
      7, "A", "DE", 3, {ServerGroup{300, "B", "b", "1.2.3.4", std::vector<ServerNode>{{"h", "9"}}, "K", 12}}}};
}

// ---- Binary form ---------------------------------------------------------------------------------

TEST(ServerListCodec, EncodesTheLayoutByteForByteAndReadsItBack) {
  // The multi-byte group id is little-endian: 0x2C + 0x01 * 256 = 300. The ids below it, 7 and 3
  // and 12, take one byte without a marker. The malformed cases in the next test change bytes by
  // their place in this layout, so a change here moves them too.
  const std::vector<std::uint8_t> want = {
      0x01,                                            // one entry
      0x07, 0x01, 'A',  0x02, 'D',  'E',  0x03, 0x01,  // id, name, country, status, one group
      0xFB, 0x2C, 0x01,                                // group id 300 (a u16 behind its marker)
      0x01, 'B',  0x01, 'b',  0x07, '1',  '.',  '2',  '.',
      '3',  '.',  '4',  0x01, 0x01, 0x01, 'h',  0x01, '9',  // nodes: present, one node
      0x01, 'K',  0x01, 0x0C,                               // wg_pubkey, rtt_ping present 12
  };
  EXPECT_EQ(encode_server_list(tiny_list()), want);
  auto back = decode_server_list(want);
  ASSERT_TRUE(back.has_value()) << back.error().debug_text();
  EXPECT_EQ(*back, tiny_list());

  // Absent optionals must come back absent, not as an empty node list or a time of 0.
  auto none = tiny_list();
  none[0].groups[0].nodes.reset();
  none[0].groups[0].rtt_ping.reset();
  EXPECT_EQ(decode_server_list(encode_server_list(none)).value(), none);
}

// Each case carries a single defect, so a refusal can be put down to that defect alone.
TEST(ServerListCodec, RefusesMalformedBodies) {
  const auto good = encode_server_list(tiny_list());
  // Works on a copy, so that one case's change doesn't leak into the next.
  auto with = [&](auto change) {
    auto bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
  };
  // The offsets follow the layout above: the last two bytes are the tag and value of rtt_ping, so
  // size() - 2 hits the tag, and byte 3 is the 'A' of the name. The last case announces 2^48 - 1
  // entries in little-endian order and then ends, so the count has to be refused without relying
  // on the data behind it.
  const Case cases[] = {
      {"one byte after the last entry", with([](auto& b) { b.push_back(0); })},
      {"truncated", with([](auto& b) { b.pop_back(); })},
      {"option tag 2", with([](auto& b) { b[b.size() - 2] = 2; })},
      {"name not UTF-8", with([](auto& b) { b[3] = 0xFF; })},
      {"a count beyond the budget", {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_server_list(c.bytes).has_value());
  }
}

// ---- Normalisation -------------------------------------------------------------------------------

TEST(ServerListNormalisation, VavidudoEntriesMarkTheirCitiesOnce) {
  struct Case {
    std::string_view entry;
    std::string_view city;
    std::string_view want;
  };
  const Case cases[] = {
      {"VAVIDUDO Spain", "Madrid", "Madrid (vavidudo)"},
      {"VAVIDUDO Spain", "Barcelona (Vavidudo)", "Barcelona (Vavidudo)"},
      {"vavidudo", "Oslo (VAVIDUDO)", "Oslo (VAVIDUDO)"},
      {"Spain vavidudo", "Valencia", "Valencia"},
      {"Vavidudo", "", " (vavidudo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " / " + std::string(c.city));
    std::vector<ServerEntry> list{ServerEntry{1, std::string(c.entry), "ES", 0, {ServerGroup{}}}};
    list[0].groups[0].city = std::string(c.city);
    apply_vavidudo_rule(list);
    EXPECT_EQ(list[0].groups[0].city, c.want);
  }
}

// ---- Announcement text ---------------------------------------------------------------------------

TEST(ServerListPieces, WritingTheTimesIntoTheCutTextGivesTheWritersText) {
  auto list = tiny_list();
  // The city and the next entry's name contain the very text a search for the cut places would
  // look for. In the output their quotes are escaped, and the backslash at the end tests that
  // escaping too.
  list[0].groups.push_back(ServerGroup{301, R"(quoted "rtt_ping":null \)", "n", "1.2.3.5", std::nullopt, "K", 0});
  // An entry without groups adds no cut, so cuts count groups and not entries.
  list.push_back(ServerEntry{8, R"(name "rtt_ping":null)", "FR", 1, {}});
  // An empty node list here and an absent one above are different values, and the written text has
  // to keep them apart.
  list.push_back(
      ServerEntry{9, "C", "ES", 2, {ServerGroup{900, "D", "d", "::1", std::vector<ServerNode>{}, "", 4999}}});
  const auto rendered = render_server_list_pieces(list);
  ASSERT_EQ(rendered.cuts.size(), 3u) << "three groups; the quoted texts are no cut";
  EXPECT_EQ(serialize_with_pieces(rendered, list), serialize_server_entries(list));
  // The cut text is reused while only the times change, from all null to the largest 64-bit value
  // with its twenty digits, so the pieces may not depend on the times present when they were
  // rendered. Any other change to the list would need a new rendering.
  for (auto times : {std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, std::nullopt},
                     std::vector<std::optional<std::uint64_t>>{18446744073709551615ull, 1, std::nullopt}}) {
    list[0].groups[0].rtt_ping = times[0];
    list[0].groups[1].rtt_ping = times[1];
    list[2].groups[0].rtt_ping = times[2];
    EXPECT_EQ(serialize_with_pieces(rendered, list), serialize_server_entries(list)) << "the same cut, other times";
  }
  // With no groups there is nothing to fill in, and the brackets alone must remain.
  EXPECT_EQ(serialize_with_pieces(render_server_list_pieces({}), {}), "[]");
}

// ---- Stored copy ---------------------------------------------------------------------------------

class StoredServerList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run side by side out of each other's database.
    root_ = std::filesystem::temp_directory_path() / ("vexa-vpn-list-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    auto opened = open_option_database(root_ / "options.db");
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<OptionDatabase>(*opened);
  }
  // The database is let go before its directory is removed, because Windows doesn't delete files
  // that are still open. The error_code overload keeps a failed removal from throwing out of the
  // teardown.
  void TearDown() override {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A failed ASSERT in here returns from this helper only, not from the calling test, though the
  // test is still marked as failed.
  void store(std::string_view value) { ASSERT_TRUE(db_->tree.insert(kCachedServerListKey, value).has_value()); }

  std::filesystem::path root_;
  std::shared_ptr<OptionDatabase> db_;
};

// The loader separates "nothing usable" (nullopt) from "a list with no entries" (an empty vector).
TEST_F(StoredServerList, ReadsBackWithoutRoundTripTimesAndRefusesBadValues) {
  EXPECT_EQ(load_cached_server_list(db_->tree), std::nullopt) << "nothing stored";
  store("[]");
  EXPECT_EQ(load_cached_server_list(db_->tree), std::vector<ServerEntry>{});

  // The text is stored with rtt_ping 12, yet the list comes back without it: a loaded copy never
  // shows times from an earlier run.
  store(serialize_server_entries(tiny_list()));
  auto cleared = tiny_list();
  cleared[0].groups[0].rtt_ping.reset();
  EXPECT_EQ(load_cached_server_list(db_->tree), cleared);

  // What the reader tolerates: white space around the array, a line end after it, keys in another
  // order, and the unknown key "x".
  store(R"( [{"status":3,"groups":[{"id":300,"city":"B","nick":"b","ping_ip":"1.2.3.4","wg_pubkey":"K","x":1}],)"
        R"("country_code":"DE","name":"A","id":7}])"
        "\r\n");
  auto sparse = cleared;
  sparse[0].groups[0].nodes.reset();
  EXPECT_EQ(load_cached_server_list(db_->tree), sparse) << "keys in any order, absent nodes and rtt_ping";

  // One reason for refusal each: text after the array, a missing status, a key given twice, a byte
  // that isn't UTF-8, and an object where an array is expected. A bad value gives nullopt as a
  // whole, with no partial list.
  for (std::string_view bad :
       {std::string_view(R"([] x)"), std::string_view(R"([{"id":1,"name":"A","country_code":"DE","groups":[]}])"),
        std::string_view(R"([{"id":1,"id":1,"name":"A","country_code":"DE","status":0,"groups":[]}])"),
        std::string_view("[\"\xFF\"]"), std::string_view(R"({})")}) {
    SCOPED_TRACE(bad);
    store(bad);
    EXPECT_EQ(load_cached_server_list(db_->tree), std::nullopt);
  }
}

// ---- Against the fakes ---------------------------------------------------------------------------

TEST_F(VpnAccountTest, LoadReturnsTheNormalisedListAndStoresItCompactly) {
  // Without a session the command answers an error code, and the single request counted further
  // down shows that this call never reached the list endpoint.
  EXPECT_EQ(call("load_server_list").json, R"("auth_state_missing")");
  sign_in();
  // Held pings make the load skip its ping run, so no time can arrive between the answer and the
  // checks for null below. The log line at the end confirms that branch.
  hold_pings();
  auto got = call("load_server_list");
  ASSERT_TRUE(got.ok) << got.json;
  auto list = parsed(got.json);
  ASSERT_EQ(list.size(), 3u);
  for (const auto& entry : list)
    for (const auto& group : entry["groups"]) EXPECT_TRUE(group["rtt_ping"].is_null());
  // The three outcomes of the marking rule after a real load: mark added, mark already there, and
  // an entry it doesn't apply to.
  EXPECT_EQ(list[1]["groups"][0]["city"], "Madrid (vavidudo)");
  EXPECT_EQ(list[1]["groups"][1]["city"], "Barcelona (Vavidudo)");
  EXPECT_EQ(list[2]["groups"][0]["city"], "Valencia");
  EXPECT_TRUE(list[2]["groups"][0]["nodes"].is_null());

  // Two checks in one: the read worked, and the key has a value.
  auto stored = db_->tree.get(kCachedServerListKey);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, got.json) << "compact, the same list";

  const auto sent = api_->requests_to(list_path());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].header("X-VEXA-Capabilities").value_or(""), "email-verification-required");
  EXPECT_TRUE(sent[0].header("Authorization").value_or("").starts_with("Bearer "));
  const std::string log = log_text();
  EXPECT_NE(log.find("vpn ping RTT ingestion cleared: source=api count=1"), std::string::npos);
  EXPECT_NE(log.find("load_server_list_helper: skipping pings (VPN active or changing)"), std::string::npos);

  EXPECT_TRUE(call("load_server_list").ok);
  EXPECT_EQ(list_requests(), 1u) << "a list fetched for the session is answered from memory";
}

// Both callers must get the same answer from one request. The count also holds if the second call
// starts late, since it is then answered from memory.
TEST_F(VpnAccountTest, ConcurrentLoadsShareOneRequest) {
  sign_in();
  hold_pings();
  api_->script(
      list_path(),
      FakeResponse{.status = 200, .body = api_->sealed_server_list(api_->default_server_list()), .delay = 200ms});
  // The explicit async policy gives each call its own thread; the default policy may put a call
  // off until get(), which would run the two one after the other.
  auto first = std::async(std::launch::async, [&] { return call("load_server_list"); });
  auto second = std::async(std::launch::async, [&] { return call("load_server_list"); });
  const Answer a = first.get();
  const Answer b = second.get();
  EXPECT_TRUE(a.ok && b.ok) << a.json << b.json;
  EXPECT_EQ(a.json, b.json);
  EXPECT_EQ(list_requests(), 1u);
}

// The stored copy fills the gap until the fetch is done, so listeners get two announcements: first
// the stored list, then the fetched one.
TEST_F(VpnAccountTest, StoredListShowsBeforeTheFetchOnlyIntoAnEmptyList) {
  ASSERT_TRUE(db_->tree.insert(kCachedServerListKey, serialize_server_entries(tiny_list())).has_value());
  sign_in();
  hold_pings();
  ASSERT_TRUE(call("load_server_list").ok);
  auto shown = events("server_list_updated", 2);
  ASSERT_EQ(shown.size(), 2u);
  auto restored = tiny_list();
  // The stored text had a time of 12; the announced copy must not.
  restored[0].groups[0].rtt_ping.reset();
  EXPECT_EQ(shown[0], serialize_server_entries(restored)) << "the stored copy, before the fetch's list";
  EXPECT_EQ(parsed(shown[1]).size(), 3u);
  EXPECT_EQ(list_requests(), 1u) << "a restored list never counts as fetched";
}

// Every kind of failed load leaves the list as it was and answers a code the caller can act on.
TEST_F(VpnAccountTest, FailedLoadsAnswerTheirCodesAndKeepTheList) {
  sign_in();
  hold_pings();
  ASSERT_TRUE(call("load_server_list").ok);
  const auto before = copy_server_list(*vpn_->server_list);
  // A new session must fetch again: sign out and in.
  run(auth::logout_cleanup(*auth_));
  sign_in();
  // The extra byte goes in before sealing, so this body opens properly and is turned down only
  // when the list is decoded.
  auto bytes = encode_server_list(tiny_list());
  bytes.push_back(0);
  const std::string trailing = api_->seal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string_view code;
  };
  // The first three answer 200 and fail on their content: while decoding, by being too short, and
  // by a changed last byte. Only 401 and the 403 that names email verification have codes of their
  // own; the 500 falls back to the general one.
  const Case cases[] = {
      {"trailing byte", FakeResponse{.status = 200, .body = trailing}, R"("remote_failure")"},
      {"31 bytes", FakeResponse{.status = 200, .body = std::string(31, '\0')}, R"("remote_failure")"},
      {"re-tagged", FakeResponse{.status = 200, .body = trailing.substr(0, trailing.size() - 1) + "x"},
       R"("remote_failure")"},
      {"401", fakes::AccountApi::json(401, R"({"error":"nope","message":"no"})"), R"("ERROR_AUTH")"},
      {"403 verification", fakes::AccountApi::json(403, R"({"error":"email_verification_required","message":"m"})"),
       R"("ERROR_EMAIL_VERIFICATION_REQUIRED")"},
      {"500", fakes::AccountApi::json(500, "{}"), R"("remote_failure")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round must send a new request to meet its scripted answer. If a failed load counted as
    // fetched, the next one would be answered from memory and return a list in place of the code.
    api_->script(list_path(), c.answer);
    EXPECT_EQ(call("load_server_list").json, c.code);
    EXPECT_EQ(copy_server_list(*vpn_->server_list), before);
  }
}

// Two runs over the four groups: one without a single answer, then one with scripted echoes that
// mix good samples, unusable ones and errors.
TEST_F(VpnAccountTest, PingsWriteTheMeanOfTheSamplesAndReportHealth) {
  sign_in();
  hold_pings();
  ASSERT_TRUE(call("load_server_list").ok);
  release_pings();
  // A run in which nothing answers is still no command failure: the result stays null, and the bad
  // health shows only in the log.
  EXPECT_EQ(call("refresh_server_pings").json, "null");
  EXPECT_NE(log_text().find("vpn ping health transition: run_id=1 previous=unknown current=unavailable jobs=4"),
            std::string::npos)
      << "every group times out unscripted";

  for (auto [address, answer] :
       {std::pair{"198.51.100.11", json::Value{10, 11, 12, 14}}, std::pair{"198.51.100.21", json::Value{0, 5000, 7}},
        std::pair{"198.51.100.22", json::Value{"error", "echo_failure", "unreachable", 30}},
        std::pair{"198.51.100.31", json::Value("requester_failure")}})
    ASSERT_TRUE(platform::host::sim_set_icmp_answer(root_, address, answer).has_value());
  EXPECT_EQ(call("refresh_server_pings").json, "null");
  const auto list = copy_server_list(*vpn_->server_list);
  // The mean is cut down to whole milliseconds: 10 + 11 + 12 + 14 = 47, and 47 / 4 gives 11.
  EXPECT_EQ(list[0].groups[0].rtt_ping, 11u);
  EXPECT_EQ(list[1].groups[0].rtt_ping, 7u) << "0 ms and 5000 ms are no samples";
  // Two of the three echoes fail, and the mean is taken over the one that came back, not over
  // three.
  EXPECT_EQ(list[1].groups[1].rtt_ping, 30u);
  // A group whose requester fails has no sample at all, so its time stays absent rather than 0.
  EXPECT_EQ(list[2].groups[0].rtt_ping, std::nullopt);
  const std::string log = log_text();
  // The summary works on the groups' means, not on single echoes: (11 + 7 + 30) / 3 = 16. One
  // failed group out of four makes the health partial.
  EXPECT_NE(log.find("vpn ping run summary: run_id=2 health=partial jobs=4 completed=4 success=3 failure=1 "
                     "timed_out=0 rtt_min=7 rtt_avg=16 rtt_max=30 updated=3 rejected=0"),
            std::string::npos)
      << log;
  auto stored = load_cached_server_list(db_->tree);
  ASSERT_TRUE(stored);
  // The stored text does contain the times; they are dropped only when the copy is loaded.
  EXPECT_EQ(db_->tree.get(kCachedServerListKey)->value(), serialize_server_entries(list)) << "the run stores the list";
}

// Results may arrive long after their run began, so ingestion checks that the list, the session
// and the VPN state still are what the run started with, and then checks each result by itself.
TEST_F(VpnAccountTest, IngestionKeepsToItsListSessionAndAnIdleVpn) {
  sign_in();
  hold_pings();
  ASSERT_TRUE(call("load_server_list").ok);
  release_pings();
  auto key = ping_session_key(*vpn_);
  ASSERT_TRUE(key);
  auto state = shell_->state<VpnPingRunState>();
  // Built by hand from the current counters, so it passes as a run on this list and session until
  // one of them changes.
  const PingRunRecord run_record{1, state->list_generation.load(), state->signout_epoch.load()};
  // Each result names the entry id, the group id, the address that was pinged, the time and the
  // outcome. Ids and address must all match the list.
  const std::vector<PingResult> results = {
      {1, 11, "198.51.100.11", 20, PingOutcome::Success},
      {1, 11, "198.51.100.11", 21, PingOutcome::Success},  // the later one wins
      {2, 21, "198.51.100.99", 5, PingOutcome::Success},   // another address now
      {9, 11, "198.51.100.11", 5, PingOutcome::Success},   // no such group
  };
  // Applied, two updates, two rejections. Both results for group 11 count as updates, as 20 and
  // then 21 each change the time.
  EXPECT_EQ(run(ingest_ping_results(*vpn_, run_record, *key, results)), (IngestOutcome{true, 2, 2}));
  EXPECT_EQ(copy_server_list(*vpn_->server_list)[0].groups[0].rtt_ping, 21u);
  // The time is already 21, so the result counts neither as an update nor as a rejection.
  EXPECT_EQ(run(ingest_ping_results(*vpn_, run_record, *key, {results[1]})), (IngestOutcome{true, 0, 0}))
      << "an equal time changes nothing";

  hold_pings();
  EXPECT_FALSE(run(ingest_ping_results(*vpn_, run_record, *key, results)).applied) << "VPN changing";
  release_pings();
  PingRunRecord older = run_record;
  // One generation back stands for a run that began before the list was last replaced. Its ids
  // might still match, so the whole batch is refused.
  older.list_generation -= 1;
  EXPECT_FALSE(run(ingest_ping_results(*vpn_, older, *key, results)).applied) << "the list was replaced";
  EXPECT_FALSE(run(finish_ping_run(*vpn_, run_record)));
  // The key and the epoch were both taken before this sign-out, and signing in again doesn't make
  // them valid.
  run(auth::logout_cleanup(*auth_));
  sign_in();
  EXPECT_FALSE(run(ingest_ping_results(*vpn_, run_record, *key, results)).applied) << "another session";
}

// Runs the matching of results to groups over several lists and orders. Neither the order of the
// results nor a group's place in the list may change which group gets a time.
TEST_F(VpnAccountTest, IngestionFindsEachGroupInAnyOrderAndOnlyTheFirstOfAPairListedTwice) {
  sign_in();
  auto key = ping_session_key(*vpn_);
  ASSERT_TRUE(key);
  auto state = shell_->state<VpnPingRunState>();
  // One record serves all the cases, which works only because replace_server_entries leaves the
  // generation as it is.
  const PingRunRecord record{1, state->list_generation.load(), state->signout_epoch.load()};
  auto group = [](std::uint32_t id, const char* ip) {
    return ServerGroup{id, "c", "n", ip, std::nullopt, "K", std::nullopt};
  };
  auto ok = [](std::uint32_t entry, std::uint32_t id, const char* ip, std::uint64_t ms) {
    return PingResult{entry, id, ip, ms, PingOutcome::Success};
  };
  // Group id 10 occurs under entries 1 and 3, so only entry id and group id together name a group.
  // Entry 2 has no groups, which makes any result for it an unknown pair.
  const std::vector<ServerEntry> plain = {
      ServerEntry{1, "A", "DE", 1, {group(10, "10.0.0.1"), group(11, "10.0.0.2")}},
      ServerEntry{2, "B", "FR", 1, {}},
      ServerEntry{3, "C", "ES", 1, {group(10, "10.0.0.3")}},
  };
  std::vector<ServerEntry> twice = plain;
  // The pair (1, 10) once more, at another address and after the first one.
  twice.push_back(ServerEntry{1, "D", "IT", 1, {group(10, "10.0.0.4")}});
  const std::vector<ServerEntry> reordered = {
      ServerEntry{1, "A", "DE", 1, {group(11, "10.0.0.2"), group(10, "10.0.0.1")}}};
  using Times = std::vector<std::optional<std::uint64_t>>;
  struct Case {
    const char* what;
    const std::vector<ServerEntry>& list;
    std::vector<PingResult> results;
    IngestOutcome outcome;
    Times times;  // every group's, in list order
  };
  const Case cases[] = {
      {"in list order",
       plain,
       {ok(1, 10, "10.0.0.1", 5), ok(1, 11, "10.0.0.2", 6), ok(3, 10, "10.0.0.3", 7)},
       {true, 3, 0},
       {5, 6, 7}},
      {"in reverse order",
       plain,
       {ok(3, 10, "10.0.0.3", 7), ok(1, 11, "10.0.0.2", 6), ok(1, 10, "10.0.0.1", 5)},
       {true, 3, 0},
       {5, 6, 7}},
      {"a group left out, an unknown pair, another address",
       plain,
       {ok(1, 10, "10.0.0.1", 5), ok(3, 10, "10.0.0.3", 7), ok(2, 10, "10.0.0.1", 8), ok(1, 11, "10.0.0.9", 9)},
       {true, 2, 2},
       {5, std::nullopt, 7}},
      {"a pair listed twice: the first counts",
       twice,
       {ok(1, 10, "10.0.0.1", 5), ok(1, 11, "10.0.0.2", 6), ok(3, 10, "10.0.0.3", 7), ok(1, 10, "10.0.0.4", 8)},
       {true, 3, 1},
       {5, 6, 7, std::nullopt}},
      {"the same pairs at new places after a replacement",
       reordered,
       {ok(1, 10, "10.0.0.1", 5)},
       {true, 1, 0},
       {std::nullopt, 5}},
  };
  for (const auto& c : cases) {
    {
      const auto& cache = vpn_->server_list;
      // The list is replaced under its lock, and the scope ends before ingestion goes to work on
      // the same list.
      std::unique_lock lock(cache->mu);
      replace_server_entries(*cache, c.list);
    }
    EXPECT_EQ(run(ingest_ping_results(*vpn_, record, *key, c.results)), c.outcome) << c.what;
    Times times;
    for (const auto& entry : copy_server_list(*vpn_->server_list))
      for (const auto& g : entry.groups) times.push_back(g.rtt_ping);
    // Comparing the times of all groups also catches a time written to the wrong group, which the
    // counts alone would miss.
    EXPECT_EQ(times, c.times) << c.what;
  }
}

TEST_F(VpnAccountTest, PublicIpLookupTrimsSharesAndMovesPastBadAnswers) {
  // Held back, so that the second call finds the first one's lookup running.
  auto slow = fakes::IpEchoServices::text("  198.51.100.7\r\n");
  slow.delay = 300ms;
  echo_->set_answer(0, slow);
  auto first = std::async(std::launch::async, [&] { return call("get_public_ip"); });
  auto second = std::async(std::launch::async, [&] { return call("get_public_ip"); });
  EXPECT_EQ(first.get().json, R"("198.51.100.7")");
  EXPECT_EQ(second.get().json, R"("198.51.100.7")");
  EXPECT_EQ(echo_->request_count(0), 1u);
  EXPECT_EQ(echo_->request_count(1), 0u);
  // With the VPN off the address found is the user's own, so it is stored as the private one and
  // announced with false.
  EXPECT_EQ(db_->tree.get(kPrivateIpKey)->value_or(""), "198.51.100.7");
  EXPECT_EQ(events("vpn_ip_updated", 1)[0], R"(["198.51.100.7",false])");

  echo_->set_answer(0, fakes::IpEchoServices::text("<html><body>502 Bad Gateway</body></html>", 502));
  // With the VPN active the same lookup fills the public address instead. The first service's 502
  // page is passed over and the second one's answer is used.
  set_state([](VpnState& s) { s.active = true; });
  EXPECT_EQ(call("get_public_ip").json, R"("203.0.113.2")");
  auto slot = shell_->state<VpnStateSlot>();
  {
    std::lock_guard lock(slot->mu);
    ASSERT_TRUE(slot->state.public_ip);
    EXPECT_EQ(platform::ip_address_text(*slot->state.public_ip), "203.0.113.2");
    // The private address from the first lookup must survive the second.
    EXPECT_EQ(platform::ip_address_text(*slot->state.private_ip), "198.51.100.7");
  }
  EXPECT_EQ(db_->tree.get(kPublicIpKey)->value_or(""), "203.0.113.2");
}

// While a tunnel comes up or goes down the echo services may see either address: a lookup then asks
// none of them and keeps both addresses as they were; once the tunnel is settled it asks again.
TEST_F(VpnAccountTest, ALookupWhileTheTunnelComesUpOrGoesDownDefersAndKeepsBothAddresses) {
  // Every service would give a good answer, so a deferral can only come from the tunnel's state.
  for (std::size_t i = 0; i < fakes::IpEchoServices::kCount; ++i)
    echo_->set_answer(i, fakes::IpEchoServices::text("203.0.113.41"));
  const struct {
    const char* what;
    void (*transition)(VpnState&);
  } cases[] = {
      {"connecting", [](VpnState& s) { s.changing = true; }},
      {"disconnecting",
       [](VpnState& s) {
         s.active = true;
         s.changing = true;
       }},
      {"reconnecting",
       [](VpnState& s) {
         s.active = true;
         s.changing = true;
         s.is_reconnecting = true;
       }},
  };
  for (const auto& c : cases) {
    set_state([&](VpnState& s) {
      // Starting from a fresh state keeps the flags of one case out of the next. The private
      // address differs from what the services would answer, so an overwrite would show.
      s = VpnState{};
      s.private_ip = platform::parse_ip_address("192.0.2.77");
      c.transition(s);
    });
    EXPECT_EQ(call("get_public_ip").json, R"("routing_deferred")") << c.what;
    EXPECT_EQ(echo_->request_count(0), 0u) << c.what;
    auto slot = shell_->state<VpnStateSlot>();
    std::lock_guard lock(slot->mu);
    EXPECT_EQ(platform::ip_address_text(slot->state.private_ip.value()), "192.0.2.77") << c.what;
    EXPECT_FALSE(slot->state.public_ip) << c.what;
  }
  EXPECT_TRUE(events_now("vpn_ip_updated").empty());

  // Once connected, the same answers are accepted, and the one announcement recorded is from this
  // lookup.
  set_state([](VpnState& s) { mark_vpn_connected(s); });
  EXPECT_EQ(call("get_public_ip").json, R"("203.0.113.41")");
  EXPECT_EQ(events("vpn_ip_updated", 1), std::vector<std::string>{R"(["203.0.113.41",true])"});
}

// In Include mode the lookup itself may go around the tunnel. An answer equal to the known private
// address therefore says nothing about the tunnel's address and must not be saved as the public
// one.
TEST_F(VpnAccountTest, IncludeModeAnswersOfTheOwnAddressDefer) {
  set_state([](VpnState& s) {
    s.active = true;
    s.split_tunnel_active = true;
    s.split_tunnel_mode = ipc::SplitTunnelMode::Include;
    s.private_ip = platform::parse_ip_address("198.51.100.7");
  });
  for (std::size_t i = 0; i < fakes::IpEchoServices::kCount; ++i)
    echo_->set_answer(i, fakes::IpEchoServices::text("198.51.100.7"));
  EXPECT_EQ(call("get_public_ip").json, R"("routing_deferred")");
  EXPECT_NE(log_text().find("deferred Include-mode routing after matching 3 provider response(s)"), std::string::npos);

  // One differing answer is enough: the first service still repeats the private address, the
  // second settles the lookup.
  echo_->set_answer(1, fakes::IpEchoServices::text("203.0.113.9"));
  EXPECT_EQ(call("get_public_ip").json, R"("203.0.113.9")");
  // The count runs over both lookups, and the 1 is from the deferred one, which asked all three.
  EXPECT_EQ(echo_->request_count(2), 1u) << "the third is not asked once the second answered";
  EXPECT_EQ(events("vpn_ip_updated", 1), std::vector<std::string>{R"(["203.0.113.9",true])"})
      << "announced once, from the UI thread";
}

}  // namespace
}  // namespace vexa::app::vpn
