#pragma once
// The pipe frame helpers are shared with the desktop program (common/ipc/pipe_frames.h); the
// service's code names them in its own namespace.

#include "common/ipc/pipe_frames.h"

namespace vexa::service {

using ipc::exchange_session_keys;
using ipc::PipeIoError;
using ipc::read_exact;
using ipc::read_pipe_frame;
using ipc::read_pipe_frame_into;
using ipc::write_pipe_frame;

}  // namespace vexa::service
