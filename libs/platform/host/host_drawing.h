#pragma once
// Drawing (drawing.h) on this machine: bitmaps are cairo ARGB32 image surfaces (premultiplied
// alpha, the meaning of 32 bpp PARGB); memory fonts are FreeType faces read from the bytes
// given; installed families are found by name through fontconfig, over the system's fonts and
// the fonts folder "<root>/fonts" (read again at each look-up, so tests can fill it); text is
// cairo's, anti-aliased in grey for the anti-alias hints; a measured box is (x, y, advance
// width, ascent + descent of the font).
//
// Faults (faults.h) make a call answer the status number written in the file:
//   drawing.{create_bitmap,graphics,solid_brush,fill,private_collection,add_memory_font,families,
//            installed_family,create_font,string_format,measure,draw}
// e.g. `echo 2 > "$VEXA_HOST_ROOT/faults/drawing.add_memory_font"` (InvalidParameter);
// "drawing.installed_family.<name>" fails the look-up of one family. The calls on a graphics
// (fill, measure, draw) see the faults the folder held when that graphics was made: a fault set
// while it is drawn on applies from the next graphics (the next paint) on.

#include <filesystem>
#include <memory>

#include "libs/platform/drawing.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<Drawing> make_drawing(const std::filesystem::path& root);

}  // namespace vexa::platform::host
