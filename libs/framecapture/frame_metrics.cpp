/*
 * Turns presents into frame records, using state kept per process and per swap chain. A present is
 * looked up, older process events are applied, and it is then reported at once or queued on its
 * chain, because a displayed frame's time on screen is known only when the next displayed present
 * arrives. Reporting reads what earlier presents left in the chain, sends the record to the sink,
 * and only then updates averages and chain, so presents must be handled in order. Process events,
 * exit checks and the stale-chain sweep remove state again.
 */
#include "libs/framecapture/frame_metrics.h"

#include <algorithm>

#include "libs/platform/utf16.h"

namespace vexa::framecapture {
namespace {

using platform::PresentEvent;
using platform::ProcessEvent;

// Kinds 0 and 2 count as application frames; just these rows carry CPU and GPU times and feed
// those averages.
bool is_application_entry(const platform::DisplayEntry& e) { return e.kind == 0 || e.kind == 2; }

// A sample of 0 (no value) resets the average; the first sample after that starts it afresh.
void update_average(float& average, double sample) {
  const float v = static_cast<float>(sample);
  if (v == 0.0f) {
    average = 0.0f;
  } else if (average == 0.0f) {
    average = v;
  } else {
    // With an average of 10 ms, a sample of 20 ms gives 20 * 0.0165 + 10 * 0.9835 = 10.165 ms.
    average = v * kAverageWeight + average * (1.0f - kAverageWeight);
  }
}

// An average of 16 ms gives 62.5 + 0.05 = 62.55; an empty average gives 0 instead of a division by
// zero.
float fps_of(float average_ms) { return average_ms == 0.0f ? 0.0f : 1000.0f / average_ms + 0.05f; }

// Removes a kind-3 entry that directly follows or precedes a kind-2 entry, looking again at the
// same position after each removal.
void collapse_display_entries(std::vector<platform::DisplayEntry>& entries) {
  // Kinds 2, 3, 3 shrink to a single 2, since the index stays put after a removal. Comparing i + 1
  // with the size keeps an empty list from wrapping below zero.
  std::size_t i = 0;
  while (i + 1 < entries.size()) {
    const auto a = entries[i].kind;
    const auto b = entries[i + 1].kind;
    if (a == 3 && b == 2) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (a == 2 && b == 3) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
}

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kPresentsAhead = 8;  // presents between one asked for and the one handled

// Asks for every cache line `object` covers.
template <typename T>
void prefetch_object(const T& object) {
  const auto* bytes = reinterpret_cast<const char*>(&object);
  for (std::size_t offset = 0; offset < sizeof(T); offset += kCacheLine) __builtin_prefetch(bytes + offset);
  __builtin_prefetch(bytes + sizeof(T) - 1);  // the line the object ends in, when it starts mid-line
}

// A second timing block counts as present once its start time is set, and then replaces the first
// one whole, so start, GPU and wait times come from the same block.
const platform::PresentTiming& timing_block(const PresentEvent& p) {
  return p.second_timing.start_qpc != 0 ? p.second_timing : p.timing;
}

bool is_compositor(const std::string& name) {
  // A name shorter than the seven characters of "dwm.exe" cannot match, which saves the copy. Case
  // is folded for ASCII letters, so "DWM.exe" matches.
  if (name.size() < 7) return false;
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("dwm.exe") != std::string::npos;
}

}  // namespace

// The frequency is in ticks per second and must not be zero, because every conversion to
// milliseconds divides by it.
FrameMetrics::FrameMetrics(platform::Processes& processes, bool real_time, std::uint64_t qpc_frequency, FrameSink sink)
    : processes_(processes),
      real_time_(real_time),
      qpc_frequency_(qpc_frequency),
      qpc_frequency_value_(static_cast<double>(qpc_frequency)),
      sink_(std::move(sink)) {}

double FrameMetrics::ms(std::uint64_t ticks) const {
  // The product is formed in double, so large tick counts cannot overflow; at 10,000,000 ticks per
  // second, 166,667 ticks are 16.6667 ms.
  return static_cast<double>(ticks) * 1000.0 / qpc_frequency_value_;
}

// Gives 0 when `a` is unset or `b` is not later, so the unsigned subtraction never wraps; an unset
// `b` falls under the second case.
double FrameMetrics::delta_ms(std::uint64_t a, std::uint64_t b) const { return a != 0 && a < b ? ms(b - a) : 0.0; }

// Unlike delta_ms this keeps the direction: the result is negative when `b` lies before `a`, and 0
// when either time is unset.
double FrameMetrics::signed_delta_ms(std::uint64_t a, std::uint64_t b) const {
  if (a == b || a == 0 || b == 0) return 0.0;
  return b > a ? ms(b - a) : -ms(a - b);
}

void FrameMetrics::apply_process_event(const ProcessEvent& event) {
  if (event.is_start) {
    auto& process = processes_by_pid_[event.process_id];
    process.process_id = event.process_id;
    // Without a handle the exit checks skip this process, so from here on its entry ends with a
    // stop event.
    process.handle.reset();
    process.name = platform::utf16_to_utf8(event.image_name);
  } else {
    // This destroys the process's chains and their unreported presents too; pointers that a lookup
    // returned for it are dead afterwards.
    processes_by_pid_.erase(event.process_id);
  }
}

// Falls back step by step: without real time or without access the name stays "<unknown>" and
// there is no handle, so the exit checks pass the process by.
TrackedProcess FrameMetrics::make_process(std::uint32_t pid) {
  TrackedProcess process;
  process.process_id = pid;
  process.name = kUnknownProcessName;
  if (!real_time_) return process;
  auto handle = processes_.open(pid, platform::process_access::kQueryLimitedInformation);
  if (!handle) return process;
  if (auto path = (*handle)->image_path()) {
    const std::string& text = path->text();
    const auto slash = text.find_last_of("\\/");
    process.name = slash == std::string::npos ? text : text.substr(slash + 1);
  }
  process.handle = std::move(*handle);  // kept even when the name could not be read
  return process;
}

// An unknown process without `create` yields null pointers and the present's own start time, so
// that a pending start event can name the process before make_process has to. For a known chain
// the time returned is that of its previous present. A chain's first present is only recorded, as
// there is nothing to measure it against.
std::optional<FrameMetrics::Lookup> FrameMetrics::lookup(const PresentRef& p, bool create) {
  auto it = processes_by_pid_.find(p->process_id);
  if (it == processes_by_pid_.end()) {
    if (!create) {
      last_lookup_qpc_ = p->timing.start_qpc;
      return Lookup{nullptr, nullptr, p->timing.start_qpc};
    }
    it = processes_by_pid_.emplace(p->process_id, make_process(p->process_id)).first;
  }
  SwapChainState& chain = it->second.chains_by_id[p->swap_chain];
  if (!chain.has_last_present) {
    update_chain(chain, p);
    return std::nullopt;
  }
  last_lookup_qpc_ = chain.last_present_start_qpc;
  return Lookup{&it->second, &chain, chain.last_present_start_qpc};
}

// Applies events dated before `before_qpc`, leaving stops of the presenting process unapplied. For
// a present of A with [stop A at 10, start B at 20] and a limit of 30, the two are swapped, start
// B is applied, and stop A stays at `applied`. Holding it back also keeps the caller's process and
// chain pointers valid.
void FrameMetrics::apply_pending(const PresentRef& p, std::uint64_t before_qpc, std::vector<ProcessEvent>& pending,
                                 std::size_t& applied) {
  const auto own_stop = [&](const ProcessEvent& e) { return !e.is_start && e.process_id == p->process_id; };
  while (applied < pending.size() && pending[applied].qpc < before_qpc) {
    if (own_stop(pending[applied])) {
      // The process still presents: its stop waits behind the events that are not its stop.
      std::size_t j = applied + 1;
      while (j < pending.size() && pending[j].qpc < before_qpc && own_stop(pending[j])) ++j;
      if (j == pending.size() || pending[j].qpc >= before_qpc) return;
      std::swap(pending[applied], pending[j]);
    }
    apply_process_event(pending[applied]);
    ++applied;
  }
}

void FrameMetrics::handle_present(const PresentRef& p, std::vector<ProcessEvent>& pending, std::size_t& applied) {
  if (p->is_lost || p->failed) return;
  auto found = lookup(p, false);
  if (!found) return;
  // The pointers in `found` survive this call: own stops are held back, and adding other processes
  // to an unordered_map does not move its elements.
  apply_pending(p, found->present_qpc, pending, applied);
  if (found->process == nullptr) {
    found = lookup(p, true);
    if (!found) return;
  }
  // Must come before the entry count is tested below, since a present with kinds 2 and 3 has just
  // one entry left afterwards.
  collapse_display_entries(p->displayed);
  TrackedProcess& process = *found->process;
  SwapChainState& chain = *found->chain;
  if (!chain.has_last_present) {
    update_chain(chain, p);
    return;
  }
  if (p->final_state == platform::kPresentDisplayed) {
    // Reporting updates the chain, so the pending list is taken first (its storage is kept for the
    // next list; what a throwing sink left in it is dropped here).
    waiting_.clear();
    std::swap(waiting_, chain.pending);
    for (const auto& q : waiting_) report(q, p, process, chain);
    waiting_.clear();
    // Its last display entry waits for the next displayed present: with only one, there is
    // nothing to report yet.
    if (p->displayed.size() != 1) report(p, nullptr, process, chain);
    chain.pending.push_back(p);
  } else if (chain.pending.empty()) {
    report(p, nullptr, process, chain);
  } else {
    // A displayed present is already waiting, so this one queues behind it; reporting it now would
    // change the chain before the earlier frame had read it.
    chain.pending.push_back(p);
  }
}

void FrameMetrics::handle_presents(std::span<const PresentRef> presents, std::vector<ProcessEvent>& pending,
                                   std::size_t& applied) {
  // Every cache line of a present is asked for at once (read field by field, each line would be
  // waited for on its own), kPresentsAhead presents before it is handled. Its display entries
  // live in storage of their own, found through the present: they are asked for halfway, when the
  // present's lines have arrived.
  const std::size_t count = presents.size();
  for (std::size_t i = 0; i < std::min(count, kPresentsAhead); ++i) prefetch_object(*presents[i]);
  for (std::size_t i = 0; i < count; ++i) {
    // While present 0 is handled, present 8 is asked for, and the entries of present 4, which the
    // first loop asked for, are looked up.
    if (i + kPresentsAhead < count) prefetch_object(*presents[i + kPresentsAhead]);
    if (const std::size_t k = i + kPresentsAhead / 2; k < count && !presents[k]->displayed.empty())
      __builtin_prefetch(presents[k]->displayed.data());
    handle_present(presents[i], pending, applied);
  }
}

// Emits one record per display entry, or a single one when there are none. Chain state still
// describes earlier presents throughout the loop; update_chain runs only once the last entry is
// reported.
void FrameMetrics::report(const PresentRef& present, const PresentRef& next, TrackedProcess& process,
                          SwapChainState& c) {
  PresentEvent& p = *present;
  const bool has_entries = !p.displayed.empty();
  const bool displayed = p.final_state == platform::kPresentDisplayed && has_entries;
  // When `next` is given, the earlier entries went out when this present was first handled, so
  // only the last remains.
  const std::size_t start_index = displayed && next ? p.displayed.size() - 1 : 0;
  std::optional<std::size_t> app_index;
  if (!has_entries) {
    app_index = 0;
  } else {
    for (std::size_t k = start_index; k < p.displayed.size(); ++k)
      if (is_application_entry(p.displayed[k])) {
        app_index = k;
        break;
      }
  }

  for (std::size_t i = start_index;; ++i) {
    std::uint64_t screen = 0;
    std::uint64_t next_screen = 0;
    if (displayed) {
      screen = p.displayed[i].screen_qpc;
      if (i + 1 < p.displayed.size()) {
        next_screen = p.displayed[i + 1].screen_qpc;
      } else if (next) {
        next_screen = next->displayed.empty() ? 0 : next->displayed.front().screen_qpc;
      } else {
        return;  // the last entry waits for the next displayed present; the chain stays as it is
      }
    }

    std::uint64_t cpu_start = 0;
    // CPU work is measured from the end of the last application present, so frames of other kinds
    // in between do not shorten it.
    if (c.has_last_app_present) {
      cpu_start = c.last_app_cpu_end_qpc;
    } else if (c.has_last_present) {
      cpu_start = c.last_present_cpu_end_qpc;
    }

    FrameRecord r;
    const bool is_app = app_index && *app_index == i;
    double gpu_span = 0.0;
    if (is_app) {
      const auto& block = timing_block(p);
      // At 10 MHz, a CPU start of 1,000,000 and a present start of 1,100,000 give 10 ms busy;
      // 20,000 ticks in the call add 2 ms of wait.
      r.ms_cpu_busy = delta_ms(cpu_start, block.start_qpc);
      r.ms_cpu_wait = ms(block.time_in_present);
      r.ms_gpu_latency = delta_ms(cpu_start, block.gpu_start_qpc);
      r.ms_gpu_busy = ms(block.gpu_busy);
      r.ms_video_busy = ms(block.gpu_video_busy);
      gpu_span = delta_ms(block.gpu_start_qpc, block.ready_qpc);
      // A GPU span of 12 ms with 9 ms busy leaves 3 ms of wait; the clamp covers a span that is
      // unset or shorter than the busy time.
      r.ms_gpu_wait = std::max(gpu_span - r.ms_gpu_busy, 0.0);
      const std::uint64_t sim = p.latency_sim_start_qpc != 0 ? p.latency_sim_start_qpc : p.app_sim_start_qpc;
      r.ms_between_sim_starts = sim == 0 ? 0.0 : delta_ms(c.last_sim_start_qpc, sim);
    }
    // Frames that never reach the screen pass their input delay on. An input 10 ms before the
    // simulation start, then an undisplayed frame 16 ms later without input, accumulate 26 ms; a
    // displayed frame another 16 ms later yields 42 ms below and resets the sum.
    if (is_app && !displayed) {
      if (const std::uint64_t s = p.latency_sim_start_qpc; s != 0) {
        if (p.latency_input_qpc != 0) {
          c.accumulated_input_to_sim_ms = delta_ms(p.latency_input_qpc, s);
        } else if (c.accumulated_input_to_sim_ms != 0.0) {
          c.accumulated_input_to_sim_ms += delta_ms(c.accumulated_reference_qpc, s);
        }
        c.accumulated_reference_qpc = s;
      }
      if (p.input_qpc != 0) c.carried_input_qpc = p.input_qpc;
    }
    if (displayed) {
      // A flip the driver delayed past the next frame's screen time moves that frame back.
      if (p.flip_delay != 0 && next && !next->displayed.empty() && screen > next_screen) {
        // If this frame shows at 500 and the next at 480, the next is moved to 500 with 20 ticks
        // more delay, and this one gets a displayed time of 0. `next` is reported later and then
        // reads the changed values.
        next->flip_delay += screen - next_screen;
        next->displayed.front().screen_qpc = screen;
        next_screen = screen;
      }
      r.ms_flip_delay = p.flip_delay == 0 ? 0.0 : ms(p.flip_delay);
      r.ms_display_latency = delta_ms(cpu_start, screen);
      r.ms_displayed_time = delta_ms(screen, next_screen);
      if (const std::uint64_t s = p.latency_sim_start_qpc; s != 0) {
        std::optional<double> x;
        if (p.latency_input_qpc != 0) {
          x = delta_ms(p.latency_input_qpc, s);
        } else if (c.accumulated_input_to_sim_ms != 0.0) {
          x = delta_ms(c.accumulated_reference_qpc, s) + c.accumulated_input_to_sim_ms;
          c.accumulated_input_to_sim_ms = 0.0;
          c.accumulated_reference_qpc = 0;
        }
        if (x)
          c.smoothed_input_to_sim_ms =
              c.smoothed_input_to_sim_ms == 0.0 ? *x : 0.9 * c.smoothed_input_to_sim_ms + 0.1 * *x;
      }
      const std::uint64_t sim = p.latency_sim_start_qpc != 0 ? p.latency_sim_start_qpc : c.last_sim_start_qpc;
      // The signed difference lets a screen time before the simulation start lower the result
      // instead of counting as 0.
      r.ms_pc_latency = c.smoothed_input_to_sim_ms == 0.0 || sim == 0
                            ? 0.0
                            : c.smoothed_input_to_sim_ms + signed_delta_ms(sim, screen);
      if (is_app) {
        if (p.input_qpc != 0) {
          r.ms_input_to_display = delta_ms(p.input_qpc, screen);
        } else if (c.carried_input_qpc != 0) {
          r.ms_input_to_display = delta_ms(c.carried_input_qpc, screen);
        }
        // Cleared even when the frame had its own input, so an older input is not charged to a
        // later frame.
        c.carried_input_qpc = 0;
      }
    }

    r.frame_kind = has_entries ? static_cast<std::uint8_t>(p.displayed[i].kind & 0xFF) : 0;
    r.process_id = process.process_id;
    r.process_name = process.name;
    r.reserved_flag = 0;
    r.cpu_start_qpc = cpu_start;
    // The averages sent are those from before this frame; its own samples are added after the sink
    // returns, and not at all if the sink throws.
    r.avg_ms_cpu_frame = c.avg_cpu_frame_ms;
    r.cpu_fps = fps_of(c.avg_cpu_frame_ms);
    r.avg_ms_gpu_time = c.avg_gpu_span_ms;
    r.avg_ms_display_latency = c.avg_display_latency_ms;
    r.avg_ms_displayed_time = c.avg_displayed_time_ms;
    r.display_fps = fps_of(c.avg_displayed_time_ms);
    // Copied out because the record is moved into the sink before the averages need these values.
    const double cpu_frame = r.ms_cpu_busy + r.ms_cpu_wait;
    const double display_latency = r.ms_display_latency;
    const double displayed_time = r.ms_displayed_time;
    sink_(std::move(r));

    if (is_app) {
      update_average(c.avg_cpu_frame_ms, cpu_frame);
      update_average(c.avg_gpu_span_ms, gpu_span);
    }
    if (displayed) {
      update_average(c.avg_display_latency_ms, display_latency);
      update_average(c.avg_displayed_time_ms, displayed_time);
    }
    if (i + 1 >= p.displayed.size()) break;
  }
  update_chain(c, present);
}

void FrameMetrics::update_chain(SwapChainState& c, const PresentRef& p) {
  if (p->latency_sim_start_qpc != 0) {
    c.last_sim_start_qpc = p->latency_sim_start_qpc;
  } else if (p->app_sim_start_qpc != 0) {
    c.last_sim_start_qpc = p->app_sim_start_qpc;
  }
  if (p->final_state == platform::kPresentDisplayed)
    c.last_displayed_screen_qpc = p->displayed.empty() ? 0 : p->displayed.back().screen_qpc;
  // The last entry decides: a present ending in another kind leaves the previous application end
  // time in place as the CPU start for later frames.
  if (p->displayed.empty() || is_application_entry(p->displayed.back())) {
    const auto& block = timing_block(*p);
    c.has_last_app_present = true;
    c.last_app_cpu_end_qpc = block.start_qpc + block.time_in_present;
  }
  c.has_last_present = true;
  c.last_present_start_qpc = p->timing.start_qpc;
  c.last_present_cpu_end_qpc = p->timing.start_qpc + p->timing.time_in_present;
}

// At 10 MHz the window is 40,000,000 ticks. A zero time means no lookup returned one, so nothing
// is dropped, and the threshold stops at 0 instead of wrapping. Processes stay even when their
// last chain goes.
void FrameMetrics::remove_stale_chains(std::uint64_t last_present_qpc) {
  if (last_present_qpc == 0) return;
  const auto window = static_cast<std::uint64_t>(static_cast<double>(qpc_frequency_) * kStaleChainMs / 1000.0);
  const std::uint64_t threshold = last_present_qpc > window ? last_present_qpc - window : 0;
  for (auto& [pid, process] : processes_by_pid_) {
    const bool compositor = is_compositor(process.name);
    process.chains_by_id.erase_if([&](std::uint64_t id, const SwapChainState& chain) {
      const bool keep = (compositor && id == 0) || !chain.has_last_present || chain.last_present_start_qpc >= threshold;
      return !keep;
    });
  }
}

void FrameMetrics::clear_swap_chains() {
  // Process names and handles are kept. The next present of each chain counts as its first again
  // and produces no record.
  for (auto& [pid, process] : processes_by_pid_) process.chains_by_id.clear();
}

void FrameMetrics::collect_exits(std::uint64_t now_qpc, std::vector<ProcessEvent>& out) {
  for (auto& [pid, process] : processes_by_pid_) {
    if (!process.handle) continue;
    auto code = process.handle->exit_code();
    if (!code || *code == platform::kStillActive) continue;
    out.push_back(ProcessEvent{platform::utf8_to_utf16(process.name), now_qpc, pid, false});
    // Dropping the handle keeps the next check from queuing a second stop; the entry itself
    // remains until the queued event is applied.
    process.handle.reset();
  }
}

// Erases directly without queuing an event. Entries without a handle stay, including those whose
// stop collect_exits has already queued.
void FrameMetrics::remove_exited() {
  std::erase_if(processes_by_pid_, [](auto& entry) {
    auto& handle = entry.second.handle;
    if (!handle) return false;
    auto code = handle->exit_code();
    return code && *code != platform::kStillActive;
  });
}

}  // namespace vexa::framecapture
