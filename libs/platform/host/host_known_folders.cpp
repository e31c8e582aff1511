#include "libs/platform/host/host_known_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/errno_map.h"

namespace vexa::platform::host {

HostKnownFolders::HostKnownFolders(std::filesystem::path root, std::string user_name)
    : drives_(root), faults_(root), user_name_(user_name.empty() ? linux_user_name() : std::move(user_name)) {}

WinResult<WinPath> HostKnownFolders::get(KnownFolder folder) {
  if (auto fault = faults_.take("known_folder", "get", known_folder_name(folder)))
    return std::unexpected(WinError{hresult_from_win32(fault->code)});
  WinPath path = default_known_folder_path(folder, user_name_);
  auto host = drives_.to_host(path);
  if (!host) return std::unexpected(WinError{hresult_from_win32(host.error().code)});
  struct stat st {};
  // A folder this account may not look into is denied, not missing: the caller reports the cause.
  if (::stat(host->path.c_str(), &st) != 0) {
    const auto code = errno == ENOENT || errno == ENOTDIR ? win::kFileNotFound : win_error_from_errno(errno).code;
    return std::unexpected(WinError{hresult_from_win32(code)});
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(WinError{hresult_from_win32(win::kFileNotFound)});
  return path;
}

WinResult<WinPath> HostKnownFolders::get_unverified(KnownFolder folder) {
  if (auto fault = faults_.take("known_folder", "get", known_folder_name(folder)))
    return std::unexpected(WinError{hresult_from_win32(fault->code)});
  return default_known_folder_path(folder, user_name_);
}

std::unique_ptr<KnownFolders> make_known_folders(const std::filesystem::path& root) {
  return std::make_unique<HostKnownFolders>(root);
}

}  // namespace vexa::platform::host
