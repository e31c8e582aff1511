#include "overlay/statistics_drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "overlay/geometry.h"
#include "overlay/log_targets.h"
#include "overlay/text_painter.h"
#include "overlay/value_texts.h"

namespace vexa::overlay_program {
namespace {

using platform::RectF;

std::int32_t status_number(platform::DrawStatus status) { return static_cast<std::int32_t>(status); }

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

struct EmbeddedFont {
  std::shared_ptr<platform::FontFamily> family;
  std::shared_ptr<platform::FontCollection> collection;
};

std::optional<EmbeddedFont> load_embedded_font(platform::Drawing& drawing, std::span<const std::uint8_t> data) {
  auto collection = drawing.create_private_collection();
  if (!collection) {
    log::error(kTargetStatistics, "failed to create private font collection: {}", status_number(collection.error()));
    return std::nullopt;
  }
  if (const auto added = drawing.add_memory_font(**collection, data); added != platform::DrawStatus::Ok) {
    log::error(kTargetStatistics, "failed to add memory font: {}", status_number(added));
    return std::nullopt;
  }
  auto families = drawing.collection_families(**collection, 1);
  if (!families || families->empty()) {
    log::error(kTargetStatistics, "failed to retrieve font family {}", families ? 0 : status_number(families.error()));
    return std::nullopt;
  }
  return EmbeddedFont{families->front(), *collection};
}

// A copy of one item for the paint.
struct DrawnItem {
  std::string label;
  std::uint64_t index = 0;
  overlay::OverlayValue value;
};

std::vector<DrawnItem> copy_items(StatisticsOverlayState& state) {
  std::vector<DrawnItem> out;
  {
    auto guard = state.items_lock.lock_blocking();
    out.reserve(state.items.size());
    for (const auto& [id, item] : state.items)
      if (item.value) out.push_back(DrawnItem{item.label, item.index, *item.value});
  }
  std::sort(out.begin(), out.end(), [](const DrawnItem& a, const DrawnItem& b) { return a.index < b.index; });
  return out;
}

// The value's box or boxes: each text of a column value at the previous line's bottom edge.
std::expected<RectF, TextDrawError> draw_value(platform::Drawing& drawing, TextPainter& painter,
                                               const std::vector<std::string>& texts, float x, float y,
                                               const std::optional<RectF>& label_box) {
  std::optional<RectF> box = label_box;
  float line_y = y;
  for (const auto& text : texts) {
    auto drawn = draw_overlay_value_text(drawing, painter, text, x, line_y, box);
    if (!drawn) return drawn;
    // The line's own bottom edge: the union's bottom is the lowest edge drawn so far.
    line_y = drawn->y + drawn->height;
    box = *drawn;
  }
  return box.value_or(RectF{x, y, 0, 0});
}

struct Layout {
  std::optional<RectF> previous;
  std::int32_t largest_right = 0;
  float largest_bottom = 0.0f;
};

void lay_out_items(platform::Drawing& drawing, TextPainter& painter, const std::vector<DrawnItem>& items, bool vertical,
                   Layout& layout) {
  for (const auto& item : items) {
    float x = kItemMargin;
    float y = kItemMargin;
    if (layout.previous) {
      if (vertical) {
        y = layout.previous->y + layout.previous->height + kVerticalGap;
      } else {
        x = layout.previous->x + layout.previous->width + kHorizontalGap;
      }
    }
    std::optional<RectF> label_box;
    if (!item.label.empty()) {
      auto drawn = draw_overlay_text(drawing, painter, item.label + ":", x, y, *painter.label_brush);
      if (!drawn) {
        log::warn(kTargetStatistics, "Failed to draw label text: {}", text_draw_error_text(drawn.error()));
        continue;
      }
      label_box = *drawn;
    }
    const float value_x = label_box ? label_box->x + label_box->width : x;
    const bool plain_text = std::holds_alternative<overlay::value::String>(item.value);
    std::optional<RectF> item_box;
    auto value_box = draw_value(drawing, painter, value_texts(item.value, vertical), value_x, y,
                                plain_text ? std::nullopt : label_box);
    if (value_box) {
      item_box = *value_box;
    } else {
      log::warn(kTargetStatistics, "Failed to draw value text: {}", text_draw_error_text(value_box.error()));
      item_box = label_box;
    }
    if (!item_box) continue;
    layout.previous = *item_box;
    layout.largest_right = std::max(layout.largest_right, f32_to_i32_saturated(item_box->x + item_box->width));
    const float bottom = item_box->y + item_box->height;
    if (!std::isnan(bottom)) layout.largest_bottom = std::max(layout.largest_bottom, bottom);
  }
}

// The items' texts over the background, and the dimensions they need; nothing without a font.
void draw_items(platform::Drawing& drawing, platform::DrawGraphics& graphics, StatisticsOverlayState& state) {
  std::shared_ptr<platform::FontFamily> family;
  {
    auto slot = state.font_family.lock();
    if (slot.poisoned()) log::warn(kTargetStatistics, "statistics font_family mutex poisoned during draw; recovering");
    family = *slot;
  }
  if (!family) {
    log::warn(kTargetStatistics, "Font not available; skipping text rendering");
    return;
  }
  const std::int32_t stored_height = state.font_height.load();
  const std::int32_t height = std::clamp(stored_height, kMinDrawnFontHeight, kMaxDrawnFontHeight);
  if (height != stored_height)
    log::warn(kTargetStatistics, "font height {} out of range; clamped to {}", stored_height, height);
  auto font = drawing.create_font(*family, static_cast<float>(height));
  if (!font) {
    log::warn(kTargetStatistics, "failed to create font");
    return;
  }
  auto format = drawing.generic_default_format();
  auto painter = create_text_painter(drawing, &graphics, font->get(), format ? format->get() : nullptr,
                                     state.label_color.load(), state.value_color.load());
  if (!painter) {
    log::warn(kTargetStatistics, "failed to create text painter");
    return;
  }

  const auto items = copy_items(state);
  Layout layout;
  lay_out_items(drawing, *painter, items, state.vertical.load(), layout);
  if (layout.previous)
    offer_dimensions(state.dimensions,
                     Dimensions{saturating_add(layout.largest_right, 2),
                                saturating_add(f32_to_i32_saturated(layout.largest_bottom), 2)},
                     kTargetStatistics);
}

// Steps after the bitmap exists; false when the paint stops before anything is presented.
bool render(platform::WindowSystem& windows, platform::Drawing& drawing, platform::Hwnd window,
            StatisticsOverlayState& state, platform::DrawBitmap& bitmap) {
  auto graphics = drawing.graphics_of(bitmap);
  if (!graphics) {
    log::warn(kTargetStatistics, "failed to create graphics");
    return false;
  }
  (void)drawing.set_text_rendering_hint(**graphics, platform::kTextRenderingHintAntiAlias);
  if (auto background = drawing.create_solid_brush(state.background_color.load())) {
    (void)drawing.fill_rectangle(**graphics, **background,
                                 RectF{0, 0, static_cast<float>(bitmap.width()), static_cast<float>(bitmap.height())});
  }

  draw_items(drawing, **graphics, state);
  if (auto presented = windows.update_layered_window(window, bitmap.pixels()); !presented)
    log::error(kTargetStatistics, "Failed to update layered window: {}", platform::os_error_text(presented.error()));
  return true;
}

}  // namespace

void choose_statistics_font(platform::Drawing& drawing, std::span<const std::uint8_t> embedded_font,
                            StatisticsOverlayState& state) {
  std::optional<EmbeddedFont> chosen = load_embedded_font(drawing, embedded_font);
  if (!chosen) {
    for (const auto name : kFallbackFamilies) {
      if (auto family = drawing.installed_family(name); family && *family) {
        chosen = EmbeddedFont{*family, nullptr};
        break;
      }
    }
  }
  if (!chosen) {
    log::warn(kTargetStatistics,
              "Couldn't initialize embedded or fallback font family; overlay will render without text");
    return;
  }
  // Always the collection first, then the family; the previous ones go as they are replaced.
  auto collection = state.font_collection.lock();
  if (collection.poisoned()) {
    log::warn(kTargetStatistics, "statistics font_collection mutex poisoned; recovering");
    collection.clear_poison();
  }
  auto family = state.font_family.lock();
  if (family.poisoned()) {
    log::warn(kTargetStatistics, "statistics font_family mutex poisoned; recovering");
    family.clear_poison();
  }
  *family = std::move(chosen->family);
  *collection = std::move(chosen->collection);
}

std::vector<std::string> value_texts(const overlay::OverlayValue& value, bool vertical) {
  if (const auto* text = std::get_if<overlay::value::String>(&value)) return {text->text};
  if (const auto* boost = std::get_if<overlay::value::LiveBoost>(&value))
    return {std::string(live_boost_text(boost->status))};
  if (const auto* background = std::get_if<overlay::value::BackgroundControl>(&value))
    return {format_background_control(background->summary)};
  const auto& applications = std::get<overlay::value::CoreDirector>(value).summary.applications;
  if (applications.empty()) return {"Inactive"};
  std::vector<std::string> lines;
  lines.reserve(applications.size());
  for (const auto& application : applications) lines.push_back(core_director_application_text(application));
  if (vertical) return lines;
  std::string joined = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) joined += " | " + lines[i];
  return {joined};
}

void draw_statistics_overlay(platform::WindowSystem& windows, platform::Drawing& drawing, platform::Hwnd window) {
  const auto held = windows.user_data(window);
  if (held == 0) return;
  // The paint's own reference: the window may go while it draws.
  const std::shared_ptr<StatisticsOverlayState> state =
      *reinterpret_cast<std::shared_ptr<StatisticsOverlayState>*>(held);
  auto client = windows.client_rect(window);
  if (!client) {
    log::error(kTargetStatistics, "Failed to get client rect: {}", platform::os_error_text(client.error()));
    return;
  }
  auto bitmap = drawing.create_bitmap(client->right - client->left, client->bottom - client->top);
  if (!bitmap) {
    log::warn(kTargetStatistics, "failed to create bitmap");
    return;
  }
  (void)render(windows, drawing, window, *state, **bitmap);
}

}  // namespace vexa::overlay_program
