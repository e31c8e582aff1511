/*
 * Draws overlay labels and values with prepared drawing handles and returns the box each text
 * takes up. A painter borrows its graphics, font and format, which must outlive it, and owns its
 * two brushes. Every draw measures first and then paints, and the value step joins its box to that
 * of a label measured earlier. Failures come back as a kind, which a separate function turns into
 * text.
 */
#include "overlay/text_painter.h"

#include <algorithm>

#include <fmt/core.h>

namespace vexa::overlay_program {

std::string text_draw_error_text(const TextDrawError& error) {
  switch (error.kind) {
    case TextDrawErrorKind::NullHandle: return fmt::format("Null handle: {}", error.handle);
    case TextDrawErrorKind::BrushCreation: return "Brush creation failed";
    case TextDrawErrorKind::InteriorNul: return "Interior NUL";
    case TextDrawErrorKind::Measurement: return "Measurement failed";
    case TextDrawErrorKind::Drawing: return "Drawing failed";
  }
  // Reached only by a kind outside the enumerators, which then reads like a drawing failure.
  return "Drawing failed";
}

std::expected<TextPainter, TextDrawError> create_text_painter(platform::Drawing& drawing,
                                                              platform::DrawGraphics* graphics,
                                                              const platform::DrawFont* font,
                                                              const platform::DrawStringFormat* format,
                                                              std::uint32_t label_color, std::uint32_t value_color) {
  // The three handles are tested before any brush is made, and the name stored here is what the
  // error text prints.
  if (graphics == nullptr) return std::unexpected(TextDrawError{TextDrawErrorKind::NullHandle, "graphics"});
  if (font == nullptr) return std::unexpected(TextDrawError{TextDrawErrorKind::NullHandle, "font"});
  if (format == nullptr) return std::unexpected(TextDrawError{TextDrawErrorKind::NullHandle, "string_format"});
  auto label = drawing.create_solid_brush(label_color);
  // A call that succeeds but hands back a null brush counts as a failure too, so the draw
  // functions can dereference a finished painter's brushes.
  if (!label || *label == nullptr) return std::unexpected(TextDrawError{TextDrawErrorKind::BrushCreation, {}});
  auto value = drawing.create_solid_brush(value_color);
  // On this return the label brush is released along with `label`; ownership passes to the painter
  // only in the final statement.
  if (!value || *value == nullptr) return std::unexpected(TextDrawError{TextDrawErrorKind::BrushCreation, {}});
  return TextPainter{graphics, font, format, std::move(*label), std::move(*value)};
}

std::expected<platform::RectF, TextDrawError> draw_overlay_text(platform::Drawing& drawing, TextPainter& painter,
                                                                std::string_view text, float x, float y,
                                                                const platform::DrawBrush& brush) {
  // Refused before any drawing call, so a text with an embedded NUL is neither measured nor
  // painted. An empty text passes this test.
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(TextDrawError{TextDrawErrorKind::InteriorNul, {}});
  // Both calls below get this same rectangle, so the measured box belongs to the spot where the
  // text is painted.
  const platform::RectF layout{x, y, 0, 0};
  auto box = drawing.measure_string(*painter.graphics, text, *painter.font, *painter.format, layout);
  if (!box) return std::unexpected(TextDrawError{TextDrawErrorKind::Measurement, {}});
  if (drawing.draw_string(*painter.graphics, text, *painter.font, *painter.format, layout, brush) !=
      platform::DrawStatus::Ok)
    return std::unexpected(TextDrawError{TextDrawErrorKind::Drawing, {}});
  return *box;
}

// Works on edges, since widths cannot be compared directly: {10, 5, 40, 12} and {60, 5, 20, 14}
// have right edges 50 and 80 and bottom edges 17 and 19, which gives {10, 5, 70, 14}.
platform::RectF union_of(const platform::RectF& a, const platform::RectF& b) {
  const float left = std::min(a.x, b.x);
  const float top = std::min(a.y, b.y);
  const float right = std::max(a.x + a.width, b.x + b.width);
  const float bottom = std::max(a.y + a.height, b.y + b.height);
  return platform::RectF{left, top, right - left, bottom - top};
}

std::expected<platform::RectF, TextDrawError> draw_overlay_value_text(platform::Drawing& drawing, TextPainter& painter,
                                                                      std::string_view text, float x, float y,
                                                                      const std::optional<platform::RectF>& label_box) {
  auto box = draw_overlay_text(drawing, painter, text, x, y, *painter.value_brush);
  if (!box) return box;
  // Without a label box the value's box stands alone; joining with an empty rectangle at the
  // origin instead would stretch the result to (0, 0).
  return label_box ? union_of(*label_box, *box) : *box;
}

}  // namespace vexa::overlay_program
