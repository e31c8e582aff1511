#include "service/vexa-service/src/system_monitor/worker_link_errors.h"

#include <fmt/core.h>

namespace vexa::service::system_monitor {

namespace {

// By index of WorkerError::Kind.
constexpr std::string_view kWorkerErrorNames[] = {
    "PipeCreationFailed", "ProcessSpawnFailed", "ConnectionTimeout",    "InitTimeout",
    "InitFailed",         "DecodeError",        "HandshakeMalformed",   "ProtocolMismatch",
    "PipeError",          "WorkerNotFound",     "RestartLimitExceeded",
};

}  // namespace

std::string_view WorkerError::error_class() const {
  if (kind == Kind::PipeError && io && io->kind == diagnostics::IoErrorKind::UnexpectedEof) return "PipeEOF";
  return kWorkerErrorNames[static_cast<std::size_t>(kind)];
}

void debug_text(debug::DebugWriter& w, const WorkerError& e) {
  using Kind = WorkerError::Kind;
  const auto io = [&](auto& writer) -> auto& {
    if (e.io) writer.field("source", *e.io);
    return writer;
  };
  switch (e.kind) {
    case Kind::PipeCreationFailed: {
      auto r = w.record("PipeCreationFailed");
      r.field("pipe_name", e.name);
      io(r).finish();
      return;
    }
    case Kind::ProcessSpawnFailed: {
      auto r = w.record("ProcessSpawnFailed");
      r.field("worker_path", e.name);
      io(r).finish();
      return;
    }
    case Kind::ConnectionTimeout: w.raw("ConnectionTimeout"); return;
    case Kind::InitTimeout: w.raw("InitTimeout"); return;
    case Kind::InitFailed: w.tuple("InitFailed").field(e.name).finish(); return;
    case Kind::DecodeError:
    case Kind::HandshakeMalformed: {
      auto t = w.tuple(e.kind == Kind::DecodeError ? "DecodeError" : "HandshakeMalformed");
      if (e.decode) t.field(*e.decode);
      t.finish();
      return;
    }
    case Kind::ProtocolMismatch:
      w.record("ProtocolMismatch")
          .field("comparison", e.comparison)
          .field("local_version", e.local_version)
          .field("remote_version", e.remote_version)
          .finish();
      return;
    case Kind::PipeError: {
      auto t = w.tuple("PipeError");
      if (e.io) t.field(*e.io);
      t.finish();
      return;
    }
    case Kind::WorkerNotFound: w.raw("WorkerNotFound"); return;
    case Kind::RestartLimitExceeded:
      w.record("RestartLimitExceeded")
          .field("attempts", e.attempts)
          .field("consecutive_failures", e.consecutive_failures)
          .finish();
      return;
  }
}

std::string StoredSystemError::text() const {
  switch (kind) {
    case Kind::EncodingFailed: return "unable to encode lastSystem";
    case Kind::TooLarge:
      return fmt::format("lastSystem needs {} bytes and exceeds {} bytes after trimming events", encoded_bytes,
                         kLastSystemLimitBytes);
    case Kind::StoringFailed: return "unable to store lastSystem";
  }
  return "unable to store lastSystem";
}

}  // namespace vexa::service::system_monitor
