#pragma once
// The vendor's XML hardware report as a tree: its scan time, a root node and one node for each of
// ten hardware sections. Every node has a name, label/value properties and child nodes, all in
// document order. The report is read as a stream of XML events and the tree is built from a
// handful of element names; all other markup is passed over. Parsing never fails: a report that
// is cut short or malformed yields what was read up to the fault (see xml_reader.h for how the
// reader recovers). A pure function; shares nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::sensor_worker {

struct Property {
  std::string Entry;
  std::string Description;
  std::optional<std::string> PropertyType;
  friend bool operator==(const Property&, const Property&) = default;
};

struct ReportNode {
  std::string name;
  std::vector<Property> properties;
  std::vector<ReportNode> subnodes;
  friend bool operator==(const ReportNode&, const ReportNode&) = default;
};

struct HardwareReport {
  std::string scan_time;
  ReportNode root;
  ReportNode cpu;
  ReportNode mobo;
  ReportNode memory;
  ReportNode bus;
  ReportNode video;
  ReportNode monitor;
  ReportNode drives;
  ReportNode sound;
  ReportNode network;
  ReportNode ports;
  friend bool operator==(const HardwareReport&, const HardwareReport&) = default;
};

// The report bytes as UTF-8 (a leading byte-order mark is skipped), of any length.
[[nodiscard]] HardwareReport parse_xml_report(std::span<const std::uint8_t> bytes);

// One `Property` element's content read as a record: the child elements Entry, Description and
// PropertyType (entities decoded, XML white space trimmed); nothing when Entry or Description is
// missing, a field is given twice or the content is not well formed.
[[nodiscard]] std::optional<Property> read_property_record(std::string_view content);

}  // namespace vexa::sensor_worker
