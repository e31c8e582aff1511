/*
 * Translates errno values through a fixed switch; a second entry point also looks at the file
 * system, but only for ENOENT, since that one value covers both a missing file and a missing
 * folder.
 */
#include "libs/platform/host/errno_map.h"

#include <sys/stat.h>

#include <cerrno>

namespace vexa::platform::host {

WinError win_error_from_errno(int error_number) {
  switch (error_number) {
    case 0: return WinError{win::kSuccess};
    case ENOENT: return WinError{win::kFileNotFound};
    case ENOTDIR: return WinError{win::kPathNotFound};
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return WinError{win::kAccessDenied};
    case EEXIST: return WinError{win::kAlreadyExists};
    case ENOTEMPTY: return WinError{win::kDirNotEmpty};
    case EBUSY:
    case ETXTBSY:
    // On Linux this is the same value as EAGAIN, so adding a case for EAGAIN would not compile.
    case EWOULDBLOCK: return WinError{win::kSharingViolation};
    case ENOSPC:
    case EDQUOT: return WinError{win::kDiskFull};
    case ENAMETOOLONG: return WinError{win::kFilenameExcedRange};
    case EXDEV: return WinError{win::kNotSameDevice};
    case EINVAL: return WinError{win::kInvalidParameter};
    case EBADF: return WinError{win::kInvalidHandle};
    case ENOMEM: return WinError{win::kNotEnoughMemory};
    case EPIPE: return WinError{win::kNoData};
    case ECONNRESET: return WinError{win::kBrokenPipe};
    case ENOTSUP: return WinError{win::kNotSupported};
    case ETIMEDOUT: return WinError{win::kTimeout};
    case ECANCELED: return WinError{win::kOperationAborted};
    case ESRCH: return WinError{win::kInvalidParameter};
    case EIO: return WinError{win::kIoDevice};
    default: return WinError{win::kGenFailure};
  }
}

WinError win_error_for_path(int error_number, const std::filesystem::path& path) {
  if (error_number != ENOENT) return win_error_from_errno(error_number);
  struct stat st {};
  const auto parent = path.parent_path();
  // stat follows links, so a parent that links to a folder counts as one. A missing /a/b/c gives 2
  // while /a/b is a folder and 3 otherwise, judged by the state at this call, not at the failure.
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return WinError{win::kFileNotFound};
  return WinError{win::kPathNotFound};
}

}  // namespace vexa::platform::host
