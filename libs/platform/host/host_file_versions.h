#pragma once
// Version information on this machine: the RT_VERSION resource of the real file behind a Windows
// path (through the drive table), read by the PE resource reader.

#include <filesystem>
#include <memory>

#include "libs/platform/file_versions.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<FileVersions> make_file_versions(std::filesystem::path root);

}  // namespace vexa::platform::host
