#pragma once
// Ping runs over the server list: every group's `ping_ip` gets up to four ICMP echoes (32 zero
// bytes, TTL 128, 5 s each, one after the other), at most 40 groups at a time; the mean of the
// samples from 1 to 4999 ms becomes the group's `rtt_ping`. One run at a time; a run belongs to the
// session it started in and to the list it read, and its results are written only while both,
// and an idle VPN, still hold (`ingest_ping_results`). A list replaced during a run makes the run
// start over once it ended.
//
// Runs are tasks on the shared runtime; the echoes run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "libs/shell/shell.h"
#include "src/state/vpn_ping_state.h"
#include "src/vpn/server_list.h"

namespace vexa::app::vpn {

inline constexpr std::size_t kMaxPingsInFlight = 40;
inline constexpr std::size_t kPingBatch = 20;
inline constexpr int kEchoesPerGroup = 4;
inline constexpr std::size_t kEchoPayloadBytes = 32;
inline constexpr std::uint8_t kEchoTtl = 128;
inline constexpr std::chrono::milliseconds kEchoTimeLimit{5000};
inline constexpr std::uint64_t kMaxSampleMs = 4999;

// The signed-in user a run belongs to.
struct PingSessionKey {
  std::string subject;
  std::uint64_t generation = 0;
  friend bool operator==(const PingSessionKey&, const PingSessionKey&) = default;
};

enum class PingOutcome : std::uint8_t { Success = 0, TimedOut = 1, Failed = 2 };

struct PingResult {
  std::uint32_t entry_id = 0;
  std::uint32_t group_id = 0;
  std::string ping_ip;
  std::optional<std::uint64_t> rtt_ms;  // present exactly for Success
  PingOutcome outcome = PingOutcome::Failed;
};

// What a run noted at its start.
struct PingRunRecord {
  std::uint64_t run_id = 0;
  std::uint64_t list_generation = 0;
  std::uint64_t signout_epoch = 0;
};

struct IngestOutcome {
  bool applied = false;
  std::uint64_t updated = 0;
  std::uint64_t rejected = 0;
  friend bool operator==(const IngestOutcome&, const IngestOutcome&) = default;
};

// One echo's part in a group's measurement.
struct EchoSample {
  enum class Kind : std::uint8_t { Reply, TimedOut, Nothing };
  Kind kind = Kind::Nothing;
  std::chrono::nanoseconds round_trip{0};
};
// The outcome of a group from its echoes: the integer mean of the replies of 1 to 4999 ms; else
// timed out when a reply fell outside that range or an echo timed out or was unreachable; else failed.
[[nodiscard]] PingResult judge_echoes(PingResult job, const std::vector<EchoSample>& echoes);

struct VpnContext;

[[nodiscard]] std::optional<PingSessionKey> ping_session_key(const VpnContext& vpn);
[[nodiscard]] bool ping_session_key_still_current(const VpnContext& vpn, const PingSessionKey& key);

// Writes the results into the list when the session, the list generation and an idle VPN still
// hold; announces a changed list.
[[nodiscard]] asio::awaitable<IngestOutcome> ingest_ping_results(const VpnContext& vpn, const PingRunRecord& run,
                                                                 const PingSessionKey& key,
                                                                 const std::vector<PingResult>& results);
// Ends the run; true when the list was replaced while it was out.
[[nodiscard]] asio::awaitable<bool> finish_ping_run(const VpnContext& vpn, const PingRunRecord& run);

[[nodiscard]] asio::awaitable<void> ping_servers(const VpnContext& vpn);
// Starts `ping_servers` as a detached task.
void start_ping_task(const VpnContext& vpn);

[[nodiscard]] asio::awaitable<void> refresh_server_pings_command(shell::Invocation inv, const VpnContext& vpn);

}  // namespace vexa::app::vpn
