#pragma once
// What the desktop window benchmark watches inside a WebKitGTK window, shared by the bare peer
// window (linked in) and the probe library preloaded into VEXA.exe, so that both sides are
// watched by the same script and counted the same way:
// - the page heading: a script at document start reports, through the script-message handler
//   "vexaBench", each time `h1[aria-current="page"]` reads "Home" and a frame has been drawn
//   with it (so a hidden window reports only once it is shown), as a line
//   "heading <epoch ms> <path>" appended to the probe file;
// - messages to the page: every script the back-end evaluates in a page, counted with its bytes
//   (and by bridge event name) in a small shared file the driver reads while the program runs.
//
// The probe file and the counter file are named by the environment (kProbeFileVariable,
// kCountsFileVariable); without them nothing is reported.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// WebKit's type, declared as its header does, so that the driver needs no WebKit headers.
extern "C" {
typedef struct _WebKitUserContentManager WebKitUserContentManager;
}

namespace vexa::bench {

inline constexpr const char* kProbeFileVariable = "VEXA_BENCH_PROBE_FILE";
inline constexpr const char* kCountsFileVariable = "VEXA_BENCH_COUNTS_FILE";

// The counter file's layout: a header, then one slot per event name seen (first come, first
// slot; names past the last slot are counted in the header only). Written by one process, read by
// another: every field is a lock-free atomic of fixed width.
inline constexpr std::size_t kEventSlots = 48;
inline constexpr std::size_t kEventNameBytes = 48;
struct EventSlot {
  std::atomic<std::uint64_t> messages;
  std::atomic<std::uint64_t> bytes;
  char name[kEventNameBytes];  // NUL-terminated; set once before `messages` first goes up
};
struct PageCounts {
  std::atomic<std::uint64_t> messages;  // scripts evaluated in any page of the process
  std::atomic<std::uint64_t> bytes;
  std::atomic<std::uint64_t> slots_used;
  EventSlot slots[kEventSlots];
};
inline constexpr std::size_t kCountsFileBytes = sizeof(PageCounts);

// Adds the heading script and its handler to `manager` (nothing without the probe file).
void install_heading_probe(WebKitUserContentManager* manager);

// Counts one evaluated script of `bytes` bytes (nothing without the counter file).
void count_page_script(std::string_view script);

}  // namespace vexa::bench
