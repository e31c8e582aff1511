// The general commands of this folder, as the default dispatcher serves them.

#include <array>

#include "src/app/command_tables.h"
#include "src/commands/main_window_commands.h"
#include "src/commands/profile_commands.h"
#include "src/commands/state_commands.h"
#include "src/commands/system_restart.h"

namespace vexa::app {
namespace {

constexpr std::array<NamedCommand, 15> kDefaultCommands = {{
    {"restart_system", restart_system_command},
    {"abort_system_restart", abort_system_restart_command},
    {"new_profile_icon", new_profile_icon_command},
    {"open_main_window", open_main_window_command},
    {"prepare_main_window", prepare_main_window_command},
    {"reveal_main_window", reveal_main_window_command},
    {"get_system_state", get_system_state_command},
    {"get_core_director_state", get_core_director_state_command},
    {"get_service_control_state", get_service_control_state_command},
    {"get_background_isolation_state", get_background_isolation_state_command},
    {"background_service_control", background_service_control_command},
    {"request_process_snapshot", request_process_snapshot_command},
    {"clear_process_isolation", clear_process_isolation_command},
    {"export_debug_info", export_debug_info_command},
    {"generate_debug_log_for_support", generate_debug_log_for_support_command},
}};

}  // namespace

CommandTable general_default_commands() { return named_command_table<kDefaultCommands>(); }

}  // namespace vexa::app
