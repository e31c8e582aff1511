// The customisation area's commands, as the default dispatcher serves them.

#include <array>

#include "src/app/command_tables.h"
#include "src/customization/background_image.h"
#include "src/customization/custom_font.h"

namespace vexa::app::customization {
namespace {

constexpr std::array<NamedCommand, 4> kDefaultCommands = {{
    {"copy_custom_font", copy_custom_font_command},
    {"remove_custom_font", remove_custom_font_command},
    {"copy_background_image", copy_background_image_command},
    {"remove_background_image", remove_background_image_command},
}};

}  // namespace

}  // namespace vexa::app::customization

namespace vexa::app {

CommandTable customization_default_commands() { return named_command_table<customization::kDefaultCommands>(); }

}  // namespace vexa::app
