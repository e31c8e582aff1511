/*
 * Builds processor core and cache records as raw bytes and answers topology queries from a fixed
 * in-memory model. A query serialises the matching records afresh, checks that they fit the
 * caller's buffer, consults the injected faults and only then copies. The model does not change
 * after construction, so only the fault list needs the mutex.
 */
#include "libs/platform/cpu_topology.h"

#include <algorithm>
#include <cstring>

namespace vexa::platform {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each entry advances 16 bytes but writes 10; the other 6 stay zero from the caller's resize,
// which must already have made room for every mask.
void put_group_masks(std::vector<std::uint8_t>& out, std::size_t at, const std::vector<GroupMask>& masks) {
  for (const auto& m : masks) {
    put_u64(out, at, m.mask);
    put_u16(out, at + 8, m.group);
    at += kGroupAffinityBytes;
  }
}

}  // namespace

void append_core_record(std::vector<std::uint8_t>& out, const LogicalProcessorCore& core) {
  const std::size_t start = out.size();
  // Two group masks, for example, give 32 + 16 x 2 = 64 bytes, the value stored in Size, by which
  // a reader steps to the next record.
  const std::size_t size = kCoreRecordHeaderBytes + kGroupAffinityBytes * core.group_masks.size();
  out.resize(start + size, 0);
  put_u32(out, start, core.relationship);
  put_u32(out, start + 4, static_cast<std::uint32_t>(size));
  out[start + 8] = core.smt ? kLtpPcSmt : 0;
  out[start + 9] = core.efficiency_class;
  put_u16(out, start + 30, static_cast<std::uint16_t>(core.group_masks.size()));
  put_group_masks(out, start + kCoreRecordHeaderBytes, core.group_masks);
}

void append_cache_record(std::vector<std::uint8_t>& out, const LogicalProcessorCache& cache) {
  const std::size_t start = out.size();
  // A cache without masks still gets one zeroed slot, so its record is 40 + 16 = 56 bytes while
  // the group count written below remains 0.
  const std::size_t slots = std::max<std::size_t>(cache.group_masks.size(), 1);
  const std::size_t size = kCacheRecordHeaderBytes + kGroupAffinityBytes * slots;
  out.resize(start + size, 0);
  put_u32(out, start, kRelationCache);
  put_u32(out, start + 4, static_cast<std::uint32_t>(size));
  out[start + 8] = cache.level;
  out[start + 9] = cache.associativity;
  put_u16(out, start + 10, cache.line_size);
  put_u32(out, start + 12, cache.size_bytes);
  put_u32(out, start + 16, static_cast<std::uint32_t>(cache.type));
  put_u16(out, start + 38, static_cast<std::uint16_t>(cache.group_masks.size()));
  put_group_masks(out, start + kCacheRecordHeaderBytes, cache.group_masks);
}

CpuVendorBytes vendor_bytes_of(std::string_view vendor_text) {
  CpuVendorBytes out{};
  // Text beyond 12 bytes is cut off, and shorter text keeps the zeros of the initialised array as
  // padding.
  std::memcpy(out.data(), vendor_text.data(), std::min(vendor_text.size(), out.size()));
  return out;
}

ModelProcessorInformation::ModelProcessorInformation(ProcessorTopologyModel model) : model_(std::move(model)) {}

CpuidRegisters ModelProcessorInformation::cpuid(std::uint32_t leaf, std::uint32_t /*subleaf*/) {
  if (leaf == 0) return cpuid_leaf0_for_vendor(model_.vendor);
  return {};
}

WinResult<std::vector<std::uint8_t>> ModelProcessorInformation::records_for(std::uint32_t relationship) const {
  std::vector<std::uint8_t> out;
  const bool cores = relationship == kRelationProcessorCore || relationship == kRelationAll;
  const bool caches = relationship == kRelationCache || relationship == kRelationAll;
  // Rejecting other relationships here keeps an unsupported query distinct from a supported one
  // whose model lists are empty, which succeeds with no bytes.
  if (!cores && !caches) return std::unexpected(WinError{win::kInvalidParameter});
  if (cores)
    for (const auto& core : model_.cores) append_core_record(out, core);
  if (caches)
    for (const auto& cache : model_.caches) append_cache_record(out, cache);
  return out;
}

WinResult<void> ModelProcessorInformation::get_logical_processor_information_ex(std::uint32_t relationship,
                                                                                std::span<std::uint8_t> buffer,
                                                                                std::uint32_t& length) {
  auto records = records_for(relationship);
  if (!records) return std::unexpected(records.error());
  const auto needed = static_cast<std::uint32_t>(records->size());
  // The smaller of the two sizes counts, so an overstated length cannot cause a write past the
  // buffer. With one 48-byte record, a length of 64 and a 40-byte buffer, usable is 40, so the
  // call fails and length becomes 48.
  const std::uint32_t usable = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(buffer.size()));
  if (usable < needed) {
    length = needed;
    return std::unexpected(WinError{win::kInsufficientBuffer});
  }
  {
    std::lock_guard lock(mu_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      // The match is exact: a fault set for caches does not affect a query for all relationships.
      // Entries with a count of 0 are passed over.
      if (it->relationship != relationship || it->remaining == 0) continue;
      const auto error = it->error;
      // A positive count drops by one per failed call and the entry goes when it reaches 0, so 2
      // fails two calls; a negative count is never reduced. The error was copied beforehand
      // because erase invalidates the iterator.
      if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
      return std::unexpected(WinError{error});
    }
  }
  std::copy(records->begin(), records->end(), buffer.begin());
  length = needed;
  return {};
}

void ModelProcessorInformation::set_fault(std::uint32_t relationship, std::uint32_t error, std::int64_t remaining) {
  std::lock_guard lock(mu_);
  // Faults for the same relationship queue up rather than replace each other: the earliest is used
  // until its count runs out, then the next applies.
  faults_.push_back(Fault{relationship, error, remaining});
}

void ModelProcessorInformation::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

}  // namespace vexa::platform
