#pragma once
// What one statistics paint draws text with: the bitmap's graphics, the font, the string format
// and a solid brush for labels and one for values. `draw_overlay_text` measures a text in a
// zero-size layout rectangle at (x, y), that is one line without wrapping or clipping, draws it
// there and answers its measured box.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/drawing.h"

namespace vexa::overlay_program {

enum class TextDrawErrorKind : std::uint8_t { NullHandle, BrushCreation, InteriorNul, Measurement, Drawing };

struct TextDrawError {
  TextDrawErrorKind kind = TextDrawErrorKind::Drawing;
  std::string_view handle;  // NullHandle: "graphics", "font" or "string_format"
  friend bool operator==(const TextDrawError&, const TextDrawError&) = default;
};

// "Null handle: font", "Brush creation failed", "Interior NUL", "Measurement failed",
// "Drawing failed".
[[nodiscard]] std::string text_draw_error_text(const TextDrawError& error);

struct TextPainter {
  platform::DrawGraphics* graphics = nullptr;
  const platform::DrawFont* font = nullptr;
  const platform::DrawStringFormat* format = nullptr;
  std::unique_ptr<platform::DrawBrush> label_brush;
  std::unique_ptr<platform::DrawBrush> value_brush;
};

// Checks the handles in the order graphics, font, string format, then makes the label brush and
// the value brush.
[[nodiscard]] std::expected<TextPainter, TextDrawError> create_text_painter(
    platform::Drawing& drawing, platform::DrawGraphics* graphics, const platform::DrawFont* font,
    const platform::DrawStringFormat* format, std::uint32_t label_color, std::uint32_t value_color);

[[nodiscard]] std::expected<platform::RectF, TextDrawError> draw_overlay_text(platform::Drawing& drawing,
                                                                              TextPainter& painter,
                                                                              std::string_view text, float x, float y,
                                                                              const platform::DrawBrush& brush);

// The smallest rectangle holding both.
[[nodiscard]] platform::RectF union_of(const platform::RectF& a, const platform::RectF& b);

// A value drawn after its label: the union of the label box (when there is one) and the drawn box.
[[nodiscard]] std::expected<platform::RectF, TextDrawError> draw_overlay_value_text(
    platform::Drawing& drawing, TextPainter& painter, std::string_view text, float x, float y,
    const std::optional<platform::RectF>& label_box);

}  // namespace vexa::overlay_program
