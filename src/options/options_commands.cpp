// The option commands, as the default dispatcher serves them.

#include <array>

#include "src/app/command_tables.h"
#include "src/options/option_store.h"
#include "src/options/options_record.h"

namespace vexa::app {
namespace {

// Raise the 8 with each added row: too many rows fail to compile, while too few leave
// value-initialised entries at the end.
constexpr std::array<NamedCommand, 8> kDefaultCommands = {{
    {"set_flag", set_flag_command},
    {"get_flag", get_flag_command},
    {"set_value", set_value_command},
    {"set_signed_int", set_signed_int_command},
    {"set_unsigned_int", set_unsigned_int_command},
    {"delete_option", delete_option_command},
    {"load_options", load_options_command},
    {"load_profile_icon", load_profile_icon_command},
}};

}  // namespace

// The table is a template argument here, so it has to stay a compile-time constant.
CommandTable options_default_commands() { return named_command_table<kDefaultCommands>(); }

}  // namespace vexa::app
