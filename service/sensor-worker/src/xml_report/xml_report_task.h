#pragma once
// The one-shot XML report task of a worker session: fetch the vendor's XML hardware report, have a
// copy saved as `hardware.xml` in the product folder (in the background), read it into a
// `HardwareReport` and write the static details only the report carries into the session's
// `System`. Runs on a blocking-pool thread that owns `system` and the vendor library for the
// duration (the session lends both and takes them back whatever the outcome).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "libs/system/inventory.h"
#include "service/sensor-worker/src/debug_data/debug_data.h"
#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::platform {
class FileSystem;
class KnownFolders;
}  // namespace vexa::platform

namespace vexa::sensor_worker {

inline constexpr std::string_view kXmlReportLogTarget = "sensor_worker_x86_64_pc_windows_msvc::platform::xml_report";

// The largest report length taken from the library. Real reports are a few hundred KiB; the
// library may announce up to 2 GiB, which the worker would otherwise allocate and zero.
inline constexpr std::int32_t kMaxXmlReportBytes = 64 * 1024 * 1024;

// A failed fetch; its text is the binding error's debug form: "Status(-1)", "InvalidReportLength(0)",
// or for a length above the limit "report of 67108865 bytes exceeds the limit of 67108864 bytes".
struct ReportFetchError {
  enum class Kind { Status, InvalidReportLength, BufferUnavailable, ReportTooLarge } kind;
  std::int32_t value = 0;
  [[nodiscard]] std::string text() const;
};

// At most two calls of `xml_report`: the length (refused above kMaxXmlReportBytes), then the fill
// into a zeroed buffer of that length. The bytes written, stripped of trailing zero bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ReportFetchError> fetch_xml_report(VendorReadings& hwinfo);

struct XmlReportEnvironment {
  platform::FileSystem& files;
  platform::KnownFolders& known_folders;
  SaveRunner& saves;
};

// Success, or the failure text. Never throws: a failure inside the run gives
// "initialize_xml_report panicked" with `system` updated as far as the run got.
[[nodiscard]] std::expected<void, std::string> initialize_xml_report(system::System& system, VendorReadings& hwinfo,
                                                                     const XmlReportEnvironment& environment);

}  // namespace vexa::sensor_worker
