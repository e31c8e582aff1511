#include "service/sensor-worker/src/xml_report/hardware_report.h"

#include <string_view>
#include <utility>

#include "libs/runtime/utf8.h"
#include "service/sensor-worker/src/live/vendor_readings.h"
#include "service/sensor-worker/src/xml_report/xml_reader.h"

namespace vexa::sensor_worker {
namespace {

std::string_view trim_xml_space(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

ReportNode* section_of(HardwareReport& report, std::string_view name) {
  if (name == "CPU") return &report.cpu;
  if (name == "MOBO") return &report.mobo;
  if (name == "MEMORY") return &report.memory;
  if (name == "BUS") return &report.bus;
  if (name == "VIDEO") return &report.video;
  if (name == "MONITOR") return &report.monitor;
  if (name == "DRIVES") return &report.drives;
  if (name == "SOUND") return &report.sound;
  if (name == "NETWORK") return &report.network;
  if (name == "PORTS") return &report.ports;
  return nullptr;
}

// The text of a record field: its character data (text and CDATA) with entities decoded in the
// text parts, trimmed; nothing when it holds elements or a bad entity.
std::optional<std::string> field_text(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto cdata = raw.find("<![CDATA[", i);
    const auto other = raw.find('<', i);
    if (other == std::string_view::npos) {
      auto decoded = decode_xml_entities(raw.substr(i));
      if (!decoded) return std::nullopt;
      out += *decoded;
      break;
    }
    auto decoded = decode_xml_entities(raw.substr(i, other - i));
    if (!decoded) return std::nullopt;
    out += *decoded;
    if (cdata == other) {
      const auto end = raw.find("]]>", cdata + 9);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(raw.substr(cdata + 9, end - cdata - 9));
      i = end + 3;
    } else if (raw.substr(other, 4) == "<!--") {
      const auto end = raw.find("-->", other + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else {
      return std::nullopt;  // a child element
    }
  }
  return std::string(trim_xml_space(out));
}

}  // namespace

std::optional<Property> read_property_record(std::string_view content) {
  const std::string text = "<Property>" + std::string(content) + "</Property>";
  XmlReader reader(text);
  auto first = reader.next();
  if (first.kind != XmlEventKind::Start || first.name != "Property") return std::nullopt;
  std::optional<std::string> entry;
  std::optional<std::string> description;
  std::optional<std::string> property_type;
  while (true) {
    const XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::End: {
        // Only the record's own end tag can arrive here: children are consumed whole.
        if (!entry || !description) return std::nullopt;
        return Property{std::move(*entry), std::move(*description), std::move(property_type)};
      }
      case XmlEventKind::Start: {
        const std::string_view name = event.name;
        std::optional<std::string>* field = name == "Entry"          ? &entry
                                            : name == "Description"  ? &description
                                            : name == "PropertyType" ? &property_type
                                                                     : nullptr;
        const auto raw = reader.read_raw_content();
        if (!raw) return std::nullopt;
        if (field == nullptr) break;
        if (field->has_value()) return std::nullopt;
        auto value = field_text(*raw);
        if (!value) return std::nullopt;
        *field = std::move(*value);
        break;
      }
      case XmlEventKind::Empty: {
        const std::string_view name = event.name;
        std::optional<std::string>* field = name == "Entry"          ? &entry
                                            : name == "Description"  ? &description
                                            : name == "PropertyType" ? &property_type
                                                                     : nullptr;
        if (field == nullptr) break;
        if (field->has_value()) return std::nullopt;
        *field = std::string();
        break;
      }
      default: return std::nullopt;
    }
  }
}

HardwareReport parse_xml_report(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  XmlReader reader(text);
  HardwareReport report;
  ReportNode current;
  std::vector<ReportNode> stack;  // the nodes whose children are being read, innermost last
  bool nesting = false;
  while (true) {
    const XmlEvent event = reader.next();
    if (event.kind == XmlEventKind::Eof) break;
    if (event.kind == XmlEventKind::Start) {
      if (event.name == "ScanTime") {
        if (auto raw = reader.read_raw_content(); raw && is_utf8(*raw)) report.scan_time = std::string(*raw);
      } else if (event.name == "SubNodes") {
        report.root = std::exchange(current, {});
        nesting = true;
      } else if (event.name == "NodeName") {
        if (nesting) stack.push_back(std::exchange(current, {}));
        if (auto raw = reader.read_raw_content(); raw && is_utf8(*raw)) current.name = std::string(*raw);
      } else if (event.name == "Property") {
        if (auto raw = reader.read_raw_content(); raw && is_utf8(*raw)) {
          if (auto property = read_property_record(*raw)) current.properties.push_back(std::move(*property));
        }
      }
    } else if (event.kind == XmlEventKind::End) {
      if (ReportNode* section = section_of(report, event.name)) {
        *section = std::exchange(current, {});
      } else if (event.name == "SubNode" && !stack.empty()) {
        ReportNode parent = std::move(stack.back());
        stack.pop_back();
        parent.subnodes.push_back(std::move(current));
        current = std::move(parent);
      }
    }
  }
  return report;
}

}  // namespace vexa::sensor_worker
