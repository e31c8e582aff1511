#pragma once
// The measuring core of the frame capture: turns the kit's present and process events into
// `FrameRecord`s, one per displayed frame (or per present that was not displayed) of every
// process that presents frames, with per-swap-chain running averages.
//
// Owned by the capture's output thread, which alone calls it; nothing here is locked. Per cycle
// the thread applies or passes pending process events, hands the cycle's presents to
// `handle_presents` and then calls `remove_stale_chains`.
//
//   processes_by_pid_: pid -> TrackedProcess, from the first present (or start event) of a process
//                      until its stop event, its exit, or the end of the output thread;
//   TrackedProcess::chains_by_id: swap-chain id -> SwapChainState, from the chain's first present
//                      until a pause change, 4000 ms without a present, or its process's removal.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/framecapture/frame_record.h"
#include "libs/platform/frame_presents.h"
#include "libs/platform/processes.h"

namespace vexa::framecapture {

using PresentRef = std::shared_ptr<platform::PresentEvent>;

inline constexpr double kStaleChainMs = 4000.0;
inline constexpr float kAverageWeight = 0.0165f;  // of a new sample; the average keeps 0.9835
inline constexpr char kUnknownProcessName[] = "<unknown>";

struct SwapChainState {
  std::vector<PresentRef> pending;  // presents whose report waits for the next displayed present
  // Of the chain's latest present and latest application present, the times later frames read. A
  // present's times no longer change once the kit hands it over, so the values are kept rather than
  // the presents: each present then costs no reference counting beyond its pending list.
  bool has_last_present = false;  // false until the chain's first present
  std::uint64_t last_present_start_qpc = 0;
  std::uint64_t last_present_cpu_end_qpc = 0;  // start plus the time in the Present call
  bool has_last_app_present = false;
  std::uint64_t last_app_cpu_end_qpc = 0;  // of the second timing block when it has one
  std::uint64_t last_displayed_screen_qpc = 0;
  std::uint64_t last_sim_start_qpc = 0;
  std::uint64_t carried_input_qpc = 0;  // from presents that were not displayed
  double accumulated_input_to_sim_ms = 0;
  std::uint64_t accumulated_reference_qpc = 0;
  double smoothed_input_to_sim_ms = 0;
  float avg_cpu_frame_ms = 0;
  float avg_gpu_span_ms = 0;
  float avg_display_latency_ms = 0;
  float avg_displayed_time_ms = 0;
};

// A process's swap chains by id. A process presents through one or a few, so they are kept in a
// short list searched in order: a present finds its chain without hashing or a node to follow.
class SwapChains {
 public:
  [[nodiscard]] SwapChainState* find(std::uint64_t id) {
    for (auto& [chain_id, chain] : entries_)
      if (chain_id == id) return &chain;
    return nullptr;
  }
  // The chain `id`, added when the process has none of that id.
  SwapChainState& operator[](std::uint64_t id) {
    if (SwapChainState* chain = find(id)) return *chain;
    return entries_.emplace_back(id, SwapChainState{}).second;
  }
  [[nodiscard]] bool contains(std::uint64_t id) const {
    return std::ranges::any_of(entries_, [&](const auto& entry) { return entry.first == id; });
  }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  // Drops each chain for which `drop(id, chain)` holds.
  template <typename Drop>
  void erase_if(Drop drop) {
    std::erase_if(entries_, [&](const auto& entry) { return drop(entry.first, entry.second); });
  }

 private:
  std::vector<std::pair<std::uint64_t, SwapChainState>> entries_;
};

struct TrackedProcess {
  std::string name;  // image file name, UTF-8
  SwapChains chains_by_id;
  std::unique_ptr<platform::ProcessHandle> handle;  // may be null
  std::uint32_t process_id = 0;
};

class FrameMetrics {
 public:
  // Receives each record; may throw, which ends the handling of the present and reaches the
  // caller of `handle_present`.
  using FrameSink = std::function<void(FrameRecord&&)>;

  // `processes` names and watches the presenting processes of a real-time session; a session that
  // is not real-time names them "<unknown>" and holds no handles.
  FrameMetrics(platform::Processes& processes, bool real_time, std::uint64_t qpc_frequency, FrameSink sink);

  void apply_process_event(const platform::ProcessEvent& event);

  // Handles one present. `pending` holds the output thread's process events, earliest first;
  // those before `applied` have been applied. Events dated before the present are applied here
  // (and `applied` moves on), except a stop of the present's own process, which is held back.
  void handle_present(const PresentRef& present, std::vector<platform::ProcessEvent>& pending, std::size_t& applied);
  // Handles a cycle's presents in order, each as `handle_present` does; a throwing sink ends the
  // cycle's handling at the present it was reporting. While one present is handled, the memory of
  // those a few places further on is asked for, so that it arrives in the meantime rather than
  // being waited for present by present.
  void handle_presents(std::span<const PresentRef> presents, std::vector<platform::ProcessEvent>& pending,
                       std::size_t& applied);

  // Drops every chain without a present in the 4000 ms before `last_present_qpc` (the latest
  // present time a lookup returned this cycle), except chain 0 of the compositor (dwm.exe).
  void remove_stale_chains(std::uint64_t last_present_qpc);

  // The latest present time a lookup returned since the last call (0 when none); read once per cycle.
  [[nodiscard]] std::uint64_t take_last_lookup_qpc() { return std::exchange(last_lookup_qpc_, 0); }

  // A pause change: every chain goes, with its pending presents and averages.
  void clear_swap_chains();

  // Exit check: a stop event dated `now_qpc` for each tracked process whose handle reports an
  // exit code other than STILL_ACTIVE (a failed query counts as running); its handle is closed.
  void collect_exits(std::uint64_t now_qpc, std::vector<platform::ProcessEvent>& out);
  // The same check while paused: exited processes are removed at once.
  void remove_exited();
  // The end of the output thread: every handle closed, every process forgotten.
  void clear_processes() { processes_by_pid_.clear(); }

  [[nodiscard]] std::unordered_map<std::uint32_t, TrackedProcess>& processes() { return processes_by_pid_; }

 private:
  struct Lookup {
    TrackedProcess* process = nullptr;
    SwapChainState* chain = nullptr;
    std::uint64_t present_qpc = 0;
  };
  // nullopt: skip the present (the first present of its chain).
  std::optional<Lookup> lookup(const PresentRef& p, bool create);
  void report(const PresentRef& p, const PresentRef& next, TrackedProcess& process, SwapChainState& chain);
  void update_chain(SwapChainState& chain, const PresentRef& p);
  void apply_pending(const PresentRef& p, std::uint64_t before_qpc, std::vector<platform::ProcessEvent>& pending,
                     std::size_t& applied);
  TrackedProcess make_process(std::uint32_t pid);

  [[nodiscard]] double ms(std::uint64_t ticks) const;
  [[nodiscard]] double delta_ms(std::uint64_t a, std::uint64_t b) const;
  [[nodiscard]] double signed_delta_ms(std::uint64_t a, std::uint64_t b) const;

  platform::Processes& processes_;
  bool real_time_;
  std::uint64_t qpc_frequency_;
  double qpc_frequency_value_;  // qpc_frequency_ as a double, converted once rather than per time
  FrameSink sink_;
  std::unordered_map<std::uint32_t, TrackedProcess> processes_by_pid_;
  std::uint64_t last_lookup_qpc_ = 0;
  std::vector<PresentRef> waiting_;  // a chain's pending presents while they are reported
};

}  // namespace vexa::framecapture
