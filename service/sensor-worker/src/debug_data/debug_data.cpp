/*
 * Turns a debug artifact into a save job and carries that job out. Building the job and writing it
 * are separate steps joined by a save runner, so the one who asks for a save learns only that it
 * was handed over; failures of the write end up in the log.
 */
#include "service/sensor-worker/src/debug_data/debug_data.h"

#include <memory>

#include "libs/platform/file_system.h"
#include "libs/runtime/log.h"

namespace vexa::sensor_worker {

std::expected<void, CacheFileError> build_debug_artifact(SaveRunner& saves, const platform::WinPath& product_folder,
                                                         const DebugArtifact& artifact) {
  SaveJob job;
  job.product_folder = product_folder;
  if (const auto* xml = std::get_if<HardwareXmlArtifact>(&artifact)) {
    job.target = product_folder.join(kHardwareXmlName);
    job.contents.assign(xml->report.begin(), xml->report.end());
    job.is_report = true;
  } else {
    const auto& dump = std::get<RawSensorDumpArtifact>(artifact);
    job.target = product_folder.join(kRawSensorDumpName);
    // The record codec's encoder cannot fail for these records (lengths are bounded by memory).
    job.contents = encode_raw_sensor_dump(gather_raw_sensor_records(dump.hwinfo, dump.text_form));
  }
  // The job owns its copy of the contents, so it does not depend on the artifact once started.
  saves.start(std::move(job));
  return {};
}

void save_debug_data(platform::FileSystem& files, CacheFileWriter& writer, const SaveJob& job) {
  std::expected<void, CacheFileError> result;
  // The folder comes first because the cache writer creates none itself.
  if (auto created = files.create_directories(job.product_folder); !created) {
    result = std::unexpected(cache_error_from(created.error()));
  } else {
    result = writer.write_cache_file(job.target, job.contents);
  }
  if (result) return;
  log::warn(kDebugDataLogTarget, "failed to save debug data to {}: {}", job.target.text(), result.error().text);
  // A failed report save also deletes the report already at the target, so an outdated one is not
  // taken for current. A raw dump from an earlier save is left in place.
  if (!job.is_report) return;
  auto removed = delete_cache_file(files, job.target);
  if (!removed && removed.error().kind != CacheErrorKind::NotFound) {
    log::warn(kDebugDataLogTarget, "failed to remove stale hardware XML report: {}", removed.error().text);
  }
}

void remove_stale_xml_report(platform::FileSystem& files, const platform::WinPath& product_folder) {
  auto removed = delete_cache_file(files, product_folder.join(kHardwareXmlName));
  // A report that is already absent is the wanted outcome, so it is not logged.
  if (!removed && removed.error().kind != CacheErrorKind::NotFound) {
    log::warn(kDebugDataLogTarget, "failed to remove stale hardware XML report: {}", removed.error().text);
  }
}

void DetachedSaveRunner::start(SaveJob job) {
  auto shared = std::make_shared<SaveJob>(std::move(job));
  // The closure shares ownership of the job, but holds the file system and the writer by
  // reference: both must outlive every save started here.
  spawn_detached_([&files = files_, &writer = writer_, shared] { save_debug_data(files, writer, *shared); });
}

}  // namespace vexa::sensor_worker
