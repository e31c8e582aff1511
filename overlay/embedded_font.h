#pragma once
// The statistics overlay's own font, carried by the program: the Inconsolata face of Debian's
// fonts-inconsolata (SIL Open Font License), compiled in when the program is built.

#include <cstdint>
#include <span>

namespace vexa::overlay_program {

[[nodiscard]] std::span<const std::uint8_t> embedded_statistics_font();

}  // namespace vexa::overlay_program
