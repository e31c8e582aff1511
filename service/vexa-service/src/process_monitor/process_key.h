#pragma once
// Process keys, as the process monitor names them (the functions live with the service's text
// routines, text/process_key.h, so that the process-mask coordinator shares them).

#include "service/vexa-service/src/text/process_key.h"

namespace vexa::service::process_monitor {

using text::executable_name;
using text::is_excluded_helper_process;
using text::normalize_path_string;

}  // namespace vexa::service::process_monitor
