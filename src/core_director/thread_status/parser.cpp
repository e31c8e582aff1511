/*
 * Reads Windows' CPU-set records and turns them into one status per logical processor, numbered
 * across the whole machine. The command obtains the CPU-set interface, the query asks for the size
 * and then the data, and the parser walks the bytes it got. Parsing has two stages: records are
 * first checked and collected with their group-relative indices, then numbered, since the numbers
 * depend on all groups present. An error at any stage ends the work, so no partial list is
 * returned.
 */
#include "src/core_director/thread_status/parser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "libs/json/writer.h"
#include "libs/platform/process_events.h"
#include "libs/platform/win_error.h"
#include "src/core_director/core_director_context.h"

namespace vexa::app::core_director {
namespace {

// The fields as a record holds them: the three indices are relative to `group` and can repeat in
// another group.
struct ParsedEntry {
  std::uint16_t group = 0;
  std::uint8_t logical_processor_index = 0;
  std::uint8_t core_index = 0;
  std::uint8_t last_level_cache_index = 0;
  std::uint8_t efficiency_class = 0;
  bool parked = false;
};

std::unexpected<CpuSetQueryError> fail(CpuSetQueryErrorKind kind, std::string text) {
  return std::unexpected(CpuSetQueryError{kind, std::move(text)});
}

// Dense numbers, in ascending (group, index) order, for every pair that occurs.
std::map<std::pair<std::uint16_t, std::uint8_t>, std::uint32_t> dense_numbers(const std::vector<ParsedEntry>& entries,
                                                                              std::uint8_t ParsedEntry::*index) {
  // The first loop collects distinct pairs, as emplace ignores a key already there; the second
  // numbers them in map order. The pairs (0,0), (0,2), (1,0) become 0, 1, 2, which closes gaps and
  // keeps equal indices of different groups apart.
  std::map<std::pair<std::uint16_t, std::uint8_t>, std::uint32_t> numbers;
  for (const auto& e : entries) numbers.emplace(std::pair{e.group, e.*index}, 0);
  std::uint32_t next = 0;
  for (auto& [key, number] : numbers) number = next++;
  return numbers;
}

// An 8-aligned, zeroed buffer of at least `length` bytes.
struct AlignedBuffer {
  // Rounds up to whole 8-byte words: 20 bytes take 3 words, 24 bytes. The sum is 32-bit, so the
  // length has to be limited before it gets here.
  explicit AlignedBuffer(std::uint32_t length) : words((length + 7) / 8, 0) {}
  std::span<std::uint8_t> bytes(std::uint32_t length) {
    return {reinterpret_cast<std::uint8_t*>(words.data()), length};
  }
  std::vector<std::uint64_t> words;
};

}  // namespace

std::expected<std::vector<CpuThreadStatus>, CpuSetQueryError> parse_cpu_set_buffer(
    std::span<const std::uint8_t> returned) {
  const std::size_t length = returned.size();
  std::vector<ParsedEntry> entries;
  // `at` never exceeds `length`, so the subtractions below cannot wrap.
  for (std::size_t at = 0; at < length;) {
    if (length - at < kCpuSetRecordHeaderBytes)
      return fail(CpuSetQueryErrorKind::TruncatedHeader,
                  fmt::format("CPU-set record header is truncated at byte {}", at));
    const std::uint32_t size = platform::read_le_u32(returned, at);
    // The minimum covers offset 19, the last byte read below, and also makes the walk advance: a
    // size of 0 would repeat the same record forever.
    if (size < kCpuSetRecordLeastBytes)
      return fail(CpuSetQueryErrorKind::RecordTooSmall,
                  fmt::format("CPU-set record at byte {} is too small: {}", at, size));
    if (size > length - at)
      return fail(CpuSetQueryErrorKind::RecordPastEnd,
                  fmt::format("CPU-set record at byte {} extends past the returned buffer", at));
    // Records of another type are stepped over by their size, which has still passed the checks
    // above.
    if (platform::read_le_u32(returned, at + 4) == platform::kCpuSetInformationType) {
      ParsedEntry e;
      // Little-endian: the low byte comes first, so the bytes 01 00 give group 1.
      e.group = static_cast<std::uint16_t>(returned[at + 12] | returned[at + 13] << 8);
      e.logical_processor_index = returned[at + 14];
      e.core_index = returned[at + 15];
      e.last_level_cache_index = returned[at + 16];
      e.efficiency_class = returned[at + 18];
      e.parked = (returned[at + 19] & platform::kCpuSetParked) != 0;
      entries.push_back(e);
    }
    at += size;
  }
  // Also reached for an empty input, where the walk does not run.
  if (entries.empty()) return fail(CpuSetQueryErrorKind::NoRecords, "Windows returned no CPU-set records");

  // A group's width is its highest index plus one, not its count of records, so gaps in the
  // indices cannot make two groups overlap.
  std::map<std::uint16_t, std::uint32_t> width_by_group;
  for (const auto& e : entries) {
    auto& width = width_by_group[e.group];
    width = std::max<std::uint32_t>(width, e.logical_processor_index + 1u);
  }
  std::map<std::uint16_t, std::uint32_t> base_by_group;
  std::uint32_t next_base = 0;
  // Groups come in ascending order. If group 0 has highest index 63, group 1 starts at 64 and its
  // index 3 becomes processor 67.
  for (const auto& [group, width] : width_by_group) {
    base_by_group[group] = next_base;
    next_base += width;
  }
  const auto core_numbers = dense_numbers(entries, &ParsedEntry::core_index);
  const auto cache_numbers = dense_numbers(entries, &ParsedEntry::last_level_cache_index);

  std::vector<CpuThreadStatus> out;
  out.reserve(entries.size());
  // The at() calls find their keys, because the maps were built from these same entries.
  for (const auto& e : entries) {
    out.push_back(CpuThreadStatus{base_by_group.at(e.group) + e.logical_processor_index,
                                  core_numbers.at({e.group, e.core_index}),
                                  cache_numbers.at({e.group, e.last_level_cache_index}), e.efficiency_class, e.parked});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.logical_processor < b.logical_processor; });
  // Sorting has put equal numbers side by side. As the groups' ranges are disjoint, equality means
  // that a group and index pair occurred twice.
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].logical_processor == out[i - 1].logical_processor)
      return fail(CpuSetQueryErrorKind::DuplicateIndices, "Windows returned duplicate logical processor indices");
  return out;
}

std::expected<std::vector<CpuThreadStatus>, CpuSetQueryError> query_cpu_thread_status(platform::CpuSets& cpu_sets) {
  std::uint32_t needed = 0;
  auto sized = cpu_sets.get_system_cpu_set_information({}, needed);
  // The sizing call passes an empty buffer and is expected to fail while setting `needed`. A
  // success is therefore an error too, reported with the success code because there is no error
  // value to read.
  if (sized || needed == 0) {
    const platform::WinError error = sized ? platform::WinError{platform::win::kSuccess} : sized.error();
    return fail(CpuSetQueryErrorKind::SizeQuery,
                fmt::format("failed to determine CPU-set buffer size: {}", platform::windows_error_text(error)));
  }
  // Checked before the allocation, so the reported size cannot demand more memory than the limit.
  if (needed > kCpuSetBufferLimitBytes)
    return fail(CpuSetQueryErrorKind::TooLarge,
                fmt::format("CPU-set buffer exceeds {} bytes", kCpuSetBufferLimitBytes));
  AlignedBuffer buffer(needed);
  std::uint32_t returned = 0;
  if (auto filled = cpu_sets.get_system_cpu_set_information(buffer.bytes(needed), returned); !filled)
    return fail(CpuSetQueryErrorKind::Query,
                fmt::format("failed to query CPU-set information: {}", platform::windows_error_text(filled.error())));
  // The second call reports its own length, and a span longer than the allocation would read past
  // it.
  if (returned == 0 || returned > needed)
    return fail(CpuSetQueryErrorKind::InvalidLength,
                fmt::format("Windows returned invalid CPU-set buffer length {} (allocated {})", returned, needed));
  return parse_cpu_set_buffer(buffer.bytes(returned));
}

std::string cpu_thread_status_text(const std::vector<CpuThreadStatus>& statuses) {
  json::Writer w;
  contract::write_cpu_thread_statuses(w, statuses);
  return std::move(w).take();
}

void get_cpu_thread_status_command(shell::Invocation inv) {
  auto context = shell::state_arg<CoreDirectorContext>(inv, "coreDirector");
  if (!context) return inv.reject(context.error());
  // Where this interface is absent, the command is rejected with the Windows text for a call that
  // is not implemented.
  auto cpu_sets = (*context)->app->platform.cpu_sets;
  if (!cpu_sets)
    return inv.reject(platform::windows_error_text(platform::WinError{platform::win::kCallNotImplemented}));
  auto statuses = query_cpu_thread_status(*cpu_sets);
  if (!statuses) return inv.reject(statuses.error().text);
  (void)inv.responder.resolve_rendered(cpu_thread_status_text(*statuses));
}

}  // namespace vexa::app::core_director
