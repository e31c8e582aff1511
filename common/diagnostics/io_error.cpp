#include "common/diagnostics/io_error.h"

#include "libs/runtime/debug_text.h"

namespace vexa::diagnostics {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

namespace {

// What a kind means, for an error that carries nothing else.
std::string_view io_error_kind_description(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::BrokenPipe: return "broken pipe";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::StorageFull: return "no storage space";
    case IoErrorKind::Other: return "other error";
  }
  return "other error";
}

}  // namespace

IoErrorKind io_error_kind_of(std::uint32_t code) {
  namespace win = platform::win;
  switch (code) {
    case win::kFileNotFound:
    case win::kPathNotFound:
    case win::kServiceDoesNotExist:
    case win::kNotFound: return IoErrorKind::NotFound;
    case win::kAccessDenied:
    case win::kPrivilegeNotHeld: return IoErrorKind::PermissionDenied;
    case win::kFileExists:
    case win::kAlreadyExists:
    case win::kServiceExists: return IoErrorKind::AlreadyExists;
    case win::kBrokenPipe:
    case win::kNoData:
    case win::kPipeNotConnected: return IoErrorKind::BrokenPipe;
    case win::kPipeBusy: return IoErrorKind::WouldBlock;
    case win::kInvalidParameter:
    case win::kInvalidName:
    case win::kBadPathname: return IoErrorKind::InvalidInput;
    case win::kInvalidData: return IoErrorKind::InvalidData;
    case win::kWaitTimeout:
    case win::kTimeout:
    case win::kServiceRequestTimeout: return IoErrorKind::TimedOut;
    case win::kOperationAborted:
    case win::kCancelled: return IoErrorKind::Interrupted;
    case win::kNotSupported:
    case win::kCallNotImplemented: return IoErrorKind::Unsupported;
    case win::kHandleEof: return IoErrorKind::UnexpectedEof;
    case win::kNotEnoughMemory: return IoErrorKind::OutOfMemory;
    case win::kDiskFull: return IoErrorKind::StorageFull;
    default: return IoErrorKind::Other;
  }
}

IoError IoError::from_os(std::uint32_t win32_code) {
  return IoError{io_error_kind_of(win32_code), win32_code, std::string(platform::message_text(win32_code))};
}

IoError IoError::custom(IoErrorKind kind, std::string text) { return IoError{kind, std::nullopt, std::move(text)}; }

std::string IoError::text() const {
  if (os_code) return platform::os_error_text(platform::WinError{*os_code});
  if (!message.empty()) return message;
  return std::string(io_error_kind_description(kind));
}

void debug_text(debug::DebugWriter& w, const IoError& e) {
  const debug::Bare kind{io_error_kind_name(e.kind)};
  if (e.os_code) {
    w.record("Os").field("code", *e.os_code).field("kind", kind).field("message", e.message).finish();
  } else if (!e.message.empty()) {
    w.record("Custom").field("kind", kind).field("error", e.message).finish();
  } else {
    w.tuple("Kind").field(kind).finish();
  }
}

}  // namespace vexa::diagnostics
