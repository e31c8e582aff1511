// The vendor's XML hardware report parser, fed arbitrary bytes (cut short, malformed, deeply
// nested). Parsing never fails and must never crash or hang; a property record read from any
// content is a record with its two required fields.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "service/sensor-worker/src/xml_report/hardware_report.h"
#include "service/sensor-worker/src/xml_report/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::sensor_worker;
  const auto report = parse_xml_report(std::span(data, size));
  (void)report;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read_property_record(text);
  (void)decode_xml_entities(text);
  // Every event sequence ends: each read consumes input or reports the end.
  XmlReader reader(text);
  for (std::size_t events = 0;; ++events) {
    if (events > size + 1) std::abort();
    const auto event = reader.next();
    if (event.kind == XmlEventKind::Eof) break;
  }
  return 0;
}
