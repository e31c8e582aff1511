/*
 * Fetches the vendor report, passes a copy on for saving and maps the parsed report into the
 * system record. Fetch failures travel as ReportFetchError and become text in
 * initialize_xml_report. A failed fetch ends the run, whereas trouble with the saved copy is
 * logged and the mapping goes ahead.
 */
#include "service/sensor-worker/src/xml_report/xml_report_task.h"

#include <fmt/core.h>

#include <new>

#include "libs/runtime/log.h"
#include "service/sensor-worker/src/cache_file/cache_file.h"
#include "service/sensor-worker/src/xml_report/hardware_report.h"
#include "service/sensor-worker/src/xml_report/report_mapping.h"

namespace vexa::sensor_worker {

std::string ReportFetchError::text() const {
  switch (kind) {
    case Kind::Status: return fmt::format("Status({})", value);
    case Kind::InvalidReportLength: return fmt::format("InvalidReportLength({})", value);
    case Kind::BufferUnavailable: return fmt::format("report buffer of {} bytes could not be allocated", value);
    case Kind::ReportTooLarge:
      return fmt::format("report of {} bytes exceeds the limit of {} bytes", value, kMaxXmlReportBytes);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ReportFetchError> fetch_xml_report(VendorReadings& hwinfo) {
  std::int32_t length = 0;
  if (const auto status = hwinfo.xml_report(nullptr, &length); status != 0) {
    return std::unexpected(ReportFetchError{ReportFetchError::Kind::Status, status});
  }
  // Checked before the cast to std::size_t below, which would turn a negative length into a huge
  // one.
  if (length <= 0) return std::unexpected(ReportFetchError{ReportFetchError::Kind::InvalidReportLength, length});
  if (length > kMaxXmlReportBytes)
    return std::unexpected(ReportFetchError{ReportFetchError::Kind::ReportTooLarge, length});
  // The second call overwrites length, so the size of the buffer is kept apart for the check after
  // it.
  const std::int32_t first_length = length;
  std::vector<std::uint8_t> buffer;
  try {
    buffer.assign(static_cast<std::size_t>(first_length), 0);
  } catch (const std::bad_alloc&) {
    // The length comes from the library; a size this process cannot hold fails the fetch.
    return std::unexpected(ReportFetchError{ReportFetchError::Kind::BufferUnavailable, first_length});
  }
  if (const auto status = hwinfo.xml_report(buffer.data(), &length); status != 0) {
    return std::unexpected(ReportFetchError{ReportFetchError::Kind::Status, status});
  }
  // A larger length would make resize append zeros that the library did not write: with 1000 bytes
  // announced, 1200 is refused and 800 is accepted.
  if (length < 1 || length > first_length) {
    return std::unexpected(ReportFetchError{ReportFetchError::Kind::InvalidReportLength, length});
  }
  // Cut to the written length first, then strip the padding. A report of zero bytes alone ends up
  // empty and still counts as success.
  buffer.resize(static_cast<std::size_t>(length));
  while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
  return buffer;
}

std::expected<void, std::string> initialize_xml_report(system::System& system, VendorReadings& hwinfo,
                                                       const XmlReportEnvironment& environment) {
  try {
    auto report = fetch_xml_report(hwinfo);
    const auto program_data = program_data_dir(environment.known_folders);
    // Empty when the ProgramData folder is unknown; then nothing can be saved or removed, but the
    // report can still be mapped.
    const std::optional<platform::WinPath> product_folder =
        program_data ? std::optional(program_data->join(kProductFolderName)) : std::nullopt;
    if (!report) {
      // Without a new report, the file of an earlier run would otherwise remain and pass for the
      // current one.
      if (product_folder) remove_stale_xml_report(environment.files, *product_folder);
      return std::unexpected(report.error().text());
    }
    if (!product_folder) {
      log::warn(kXmlReportLogTarget, "failed to cache hardware XML report: {}", kProgramDataUnavailable);
    } else if (auto saved = build_debug_artifact(environment.saves, *product_folder, HardwareXmlArtifact{*report});
               !saved) {
      log::warn(kXmlReportLogTarget, "failed to cache hardware XML report: {}", saved.error().text);
      // The save did not start, so an older file is removed here as well.
      remove_stale_xml_report(environment.files, *product_folder);
    }
    map_hardware_report(system, parse_xml_report(*report));
    // Success speaks for the fetch and the mapping; a failed copy shows up in the log only.
    return {};
  } catch (...) {
    return std::unexpected(std::string("initialize_xml_report panicked"));
  }
}

}  // namespace vexa::sensor_worker
