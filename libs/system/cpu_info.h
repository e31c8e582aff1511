#pragma once
// `vexa_system::cpu_info::CpuInfo`: the host CPU as the service and the desktop program use it for
// CPU masks (the vendor, a display name per logical processor, named 64-bit masks of the only
// processor group, two hybrid flags and the group-aware topology). The service sends it to the
// desktop program as `ServerMessage` 17. This header holds the records and their wire form; the
// identification and the topology builder that fill them live beside it.
//
// Field order is the wire order (append-only): the enum as its variant index, lists as a count and
// the items, the 128-bit masks as varints, a processor number as one raw byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/codec/record.h"

namespace vexa::system {

// Wire index order is fixed: 0 Amd ("AuthenticAMD"), 1 Intel ("GenuineIntel"), 2 Other.
enum class Manufacturer : std::uint8_t { Amd, Intel, Other };
constexpr auto codec_enum(Manufacturer) { return codec::EnumDescription<3>{"Manufacturer", {"Amd", "Intel", "Other"}}; }

// A named mask over global logical-processor indices (bit i = global index i).
struct NamedCpuMask {
  static constexpr std::string_view kTypeName = "NamedCpuMask";
  std::string name;
  codec::u128 mask = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("mask", r.mask);
  }
  friend bool operator==(const NamedCpuMask&, const NamedCpuMask&) = default;
};

// One logical processor: its processor group and its number within the group.
struct GroupProcessor {
  static constexpr std::string_view kTypeName = "GroupProcessor";
  std::uint16_t group = 0;
  std::uint8_t number = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("group", r.group);
    v("number", r.number);
  }
  friend bool operator==(const GroupProcessor&, const GroupProcessor&) = default;
};

// Present only when the per-group numbering is not enough (several processor groups, or one group
// whose active processors are not exactly 0..n-1).
struct GroupAwareCpuTopology {
  static constexpr std::string_view kTypeName = "GroupAwareCpuTopology";
  std::uint64_t logical_processor_count = 0;  // == processors.size()
  std::vector<NamedCpuMask> named_masks;
  std::vector<GroupProcessor> processors;  // ascending global index

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("logical_processor_count", r.logical_processor_count);
    v("named_masks", r.named_masks);
    v("processors", r.processors);
  }
  friend bool operator==(const GroupAwareCpuTopology&, const GroupAwareCpuTopology&) = default;
};

struct CpuInfo {
  static constexpr std::string_view kTypeName = "CpuInfo";
  Manufacturer manufacturer = Manufacturer::Other;
  // One display name per logical processor, ascending (group, number, core index).
  std::vector<std::string> logical_processor_names;
  // Named masks; bit i = logical processor i of the only processor group; empty with several groups.
  std::vector<std::pair<std::string, std::uint64_t>> cpu_masks;
  bool two_efficiency_classes = false;    // the highest efficiency class of any core is 1
  bool three_efficiency_classes = false;  // the highest efficiency class of any core is 2
  std::optional<GroupAwareCpuTopology> group_aware_topology;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("manufacturer", r.manufacturer);
    v("logical_processor_names", r.logical_processor_names);
    v("cpu_masks", r.cpu_masks);
    v("two_efficiency_classes", r.two_efficiency_classes);
    v("three_efficiency_classes", r.three_efficiency_classes);
    v("group_aware_topology", r.group_aware_topology);
  }
  friend bool operator==(const CpuInfo&, const CpuInfo&) = default;
};

}  // namespace vexa::system
