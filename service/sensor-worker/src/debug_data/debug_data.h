#pragma once
// Saving the worker's debug artifacts: a caller hands `build_debug_artifact` the product folder and
// what to save; the target path and the contents are built on the caller's thread (both callers run
// on the blocking pool), then a detached save task creates the folder when needed and writes the
// file through the cache-file writer. Nobody waits for a save; its outcome is known from the log.
// A failed save of the report also deletes `hardware.xml`, so no stale report stays behind.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "libs/platform/win_path.h"
#include "service/sensor-worker/src/cache_file/cache_file.h"
#include "service/sensor-worker/src/debug_data/raw_sensor_dump.h"

namespace vexa::platform {
class FileSystem;
}

namespace vexa::sensor_worker {

inline constexpr std::string_view kDebugDataLogTarget = "sensor_worker_x86_64_pc_windows_msvc::platform::debug_data";

struct HardwareXmlArtifact {
  std::span<const std::uint8_t> report;  // lent for the call
};
struct RawSensorDumpArtifact {
  VendorReadings& hwinfo;
  ReadingTextForm text_form;
};
using DebugArtifact = std::variant<HardwareXmlArtifact, RawSensorDumpArtifact>;

struct SaveJob {
  platform::WinPath product_folder;
  platform::WinPath target;
  std::vector<std::uint8_t> contents;
  bool is_report = false;
};

// Where saves run: the worker's runtime (a detached blocking task per job) or, in tests, inline.
class SaveRunner {
 public:
  virtual ~SaveRunner() = default;
  virtual void start(SaveJob job) = 0;
};

// Builds the job and starts its save. Fails (kind Other, the codec's text) only when encoding the
// raw dump fails; nothing is started then.
[[nodiscard]] std::expected<void, CacheFileError> build_debug_artifact(SaveRunner& saves,
                                                                       const platform::WinPath& product_folder,
                                                                       const DebugArtifact& artifact);

// The body of one save task: folder, write, and on failure the WARN line and, for the report, the
// removal of the target.
void save_debug_data(platform::FileSystem& files, CacheFileWriter& writer, const SaveJob& job);

// Deletes `hardware.xml` in the product folder; not-found (the folder included) is silent, any
// other failure is logged.
void remove_stale_xml_report(platform::FileSystem& files, const platform::WinPath& product_folder);

// Runs each job on the runtime's blocking pool through `spawn_detached` (which drops the handle).
class DetachedSaveRunner final : public SaveRunner {
 public:
  DetachedSaveRunner(platform::FileSystem& files, CacheFileWriter& writer,
                     std::function<void(std::function<void()>)> spawn_detached)
      : files_(files), writer_(writer), spawn_detached_(std::move(spawn_detached)) {}
  void start(SaveJob job) override;

 private:
  platform::FileSystem& files_;
  CacheFileWriter& writer_;
  std::function<void(std::function<void()>)> spawn_detached_;
};

}  // namespace vexa::sensor_worker
