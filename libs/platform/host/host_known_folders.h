#pragma once
// KnownFolders on this machine: the Windows defaults (default_known_folder_path) for the Linux
// user running the process; a folder missing under the root is a failed lookup
// (HRESULT 0x80070002), as is an injected fault "known_folder.get.<FolderName>"; the don't-verify
// form names the folder whether or not it exists and fails only by that fault.

#include <filesystem>
#include <memory>
#include <string>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/known_folders.h"

namespace vexa::platform::host {

class HostKnownFolders final : public KnownFolders {
 public:
  explicit HostKnownFolders(std::filesystem::path root, std::string user_name = {});
  WinResult<WinPath> get(KnownFolder folder) override;
  WinResult<WinPath> get_unverified(KnownFolder folder) override;

 private:
  DriveTable drives_;
  FaultTable faults_;
  std::string user_name_;
};

[[nodiscard]] std::unique_ptr<KnownFolders> make_known_folders(const std::filesystem::path& root);

}  // namespace vexa::platform::host
