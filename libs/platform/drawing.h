#pragma once
// Drawing into off-screen bitmaps, as GDI+ offers it: 32 bpp premultiplied ARGB bitmaps, a
// graphics of a bitmap, solid brushes, rectangle fills, private font collections loaded from
// memory, installed font families by exact name, fonts of a family at an em size in pixels, and
// text measured and drawn in a layout rectangle. Every call answers a status number
// (`DrawStatus`, GDI+'s numbering); objects are owned by the caller and freed with it.
//
// A drawn bitmap reaches the screen through `WindowSystem::update_layered_window`.
//
// Texts are UTF-8 without NUL characters. A zero-size layout rectangle means no wrapping and no
// clipping: the text is one line starting at the rectangle's origin; its measured box is
// (x, y, advance width, line height).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/window_system.h"

namespace vexa::platform {

enum class DrawStatus : std::int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
};

template <typename T>
using DrawResult = std::expected<T, DrawStatus>;

struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

// Text rendering hints (TextRenderingHint).
inline constexpr std::int32_t kTextRenderingHintAntiAlias = 4;

// A bitmap of premultiplied ARGB pixels, row-major, top-down.
class DrawBitmap {
 public:
  virtual ~DrawBitmap() = default;
  [[nodiscard]] virtual std::int32_t width() const = 0;
  [[nodiscard]] virtual std::int32_t height() const = 0;
  // The pixels as they stand (drawing is finished when a graphics call returns), valid while the
  // bitmap lives.
  [[nodiscard]] virtual const PixelImage& pixels() const = 0;
};

class DrawGraphics {
 public:
  virtual ~DrawGraphics() = default;
};
class DrawBrush {
 public:
  virtual ~DrawBrush() = default;
};
class FontFamily {
 public:
  virtual ~FontFamily() = default;
  [[nodiscard]] virtual std::string name() const = 0;
};
class FontCollection {
 public:
  virtual ~FontCollection() = default;
};
class DrawFont {
 public:
  virtual ~DrawFont() = default;
};
class DrawStringFormat {
 public:
  virtual ~DrawStringFormat() = default;
};

class Drawing {
 public:
  virtual ~Drawing() = default;

  // GdipCreateBitmapFromScan0 with PixelFormat32bppPARGB: fully transparent at first.
  [[nodiscard]] virtual DrawResult<std::unique_ptr<DrawBitmap>> create_bitmap(std::int32_t width,
                                                                              std::int32_t height) = 0;
  // GdipGetImageGraphicsContext.
  [[nodiscard]] virtual DrawResult<std::unique_ptr<DrawGraphics>> graphics_of(DrawBitmap& bitmap) = 0;
  [[nodiscard]] virtual DrawStatus set_text_rendering_hint(DrawGraphics& graphics, std::int32_t hint) = 0;
  // GdipCreateSolidFill; colour 0xAARRGGBB, not premultiplied.
  [[nodiscard]] virtual DrawResult<std::unique_ptr<DrawBrush>> create_solid_brush(std::uint32_t argb) = 0;
  // GdipFillRectangle: the area takes the brush's colour (source over).
  [[nodiscard]] virtual DrawStatus fill_rectangle(DrawGraphics& graphics, const DrawBrush& brush, RectF area) = 0;

  // GdipNewPrivateFontCollection, GdipPrivateAddMemoryFont, GdipGetFontCollectionFamilyList.
  [[nodiscard]] virtual DrawResult<std::shared_ptr<FontCollection>> create_private_collection() = 0;
  [[nodiscard]] virtual DrawStatus add_memory_font(FontCollection& collection, std::span<const std::uint8_t> data) = 0;
  // At most `wanted` families, possibly none.
  [[nodiscard]] virtual DrawResult<std::vector<std::shared_ptr<FontFamily>>> collection_families(
      FontCollection& collection, std::size_t wanted) = 0;
  // GdipCreateFontFamilyFromName over the installed fonts: FontFamilyNotFound unless a family
  // has exactly this name.
  [[nodiscard]] virtual DrawResult<std::shared_ptr<FontFamily>> installed_family(std::string_view name) = 0;
  // GdipCreateFont, style regular, unit world (pixels of the bitmap).
  [[nodiscard]] virtual DrawResult<std::unique_ptr<DrawFont>> create_font(const FontFamily& family, float em_size) = 0;

  // GdipStringFormatGetGenericDefault.
  [[nodiscard]] virtual DrawResult<std::unique_ptr<DrawStringFormat>> generic_default_format() = 0;
  // GdipMeasureString and GdipDrawString.
  [[nodiscard]] virtual DrawResult<RectF> measure_string(DrawGraphics& graphics, std::string_view text,
                                                         const DrawFont& font, const DrawStringFormat& format,
                                                         RectF layout) = 0;
  [[nodiscard]] virtual DrawStatus draw_string(DrawGraphics& graphics, std::string_view text, const DrawFont& font,
                                               const DrawStringFormat& format, RectF layout,
                                               const DrawBrush& brush) = 0;
};

}  // namespace vexa::platform
