/*
 * Draws shapes and text into memory bitmaps with cairo, with FreeType reading the font files and
 * fontconfig finding the installed ones. A bitmap is made first, then a graphics over it, and
 * fills and strings go through that graphics into the bitmap's own pixels. Fonts come either from
 * bytes added to a private collection or from a search by family name; both end in one cairo face
 * that families and fonts share by reference count. Most operations first ask the fault table for
 * a status to return instead of doing their work. The interface's objects are cast straight to the
 * Host types, so each one passed in must have been made by this implementation.
 */
#include "libs/platform/host/host_drawing.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

constexpr std::string_view kFacility = "drawing";

// One FreeType library per process; faces are made and freed under its lock (FreeType's rule
// for one library used by several threads). Cairo locks a face itself while it renders with it.
struct FreeType {
  std::mutex mu;
  // Stays null when FreeType could not start. Code that opens a face tests it under the lock and
  // reports failure instead of passing null on.
  FT_Library library = nullptr;
  FreeType() { (void)FT_Init_FreeType(&library); }
};
FreeType& freetype() {
  static auto* shared = new FreeType();  // never freed: faces may outlive static destruction
  return *shared;
}

// What a cairo face must keep alive, hung on that face as user data and freed by release_face.
struct FaceData {
  FT_Face face = nullptr;
  // FreeType reads a memory face from the caller's buffer without copying it, so the bytes have to
  // live until FT_Done_Face. Null for a face opened from a file.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // a memory face's file
};
// cairo tells user data apart by the address of the key, so the contents don't matter but there
// must be just this one object.
const cairo_user_data_key_t kFaceKey{};
// cairo calls this when the face is destroyed, that is after the last family, font or drawing
// context has let go of it. The FreeType face goes first and its bytes after it, because the face
// still points into them.
void release_face(void* data) {
  auto* held = static_cast<FaceData*>(data);
  {
    std::lock_guard lock(freetype().mu);
    FT_Done_Face(held->face);
  }
  delete held;
}

// A cairo font face owning its FreeType face; null when FreeType cannot read the font.
cairo_font_face_t* open_face(const std::filesystem::path* file, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                             long index) {
  auto& ft = freetype();
  FT_Face face = nullptr;
  {
    std::lock_guard lock(ft.mu);
    if (ft.library == nullptr) return nullptr;
    // A non-null file wins; otherwise bytes must be set, as it is dereferenced. The index picks a
    // face within a font file that holds several.
    const FT_Error error = file != nullptr ? FT_New_Face(ft.library, file->c_str(), index, &face)
                                           : FT_New_Memory_Face(ft.library, bytes->data(),
                                                                static_cast<FT_Long>(bytes->size()), index, &face);
    if (error != 0) return nullptr;
  }
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, 0);
  auto* held = new FaceData{face, std::move(bytes)};
  // From here on the cairo face owns held. If attaching fails, release_face was not registered, so
  // both sides are freed by hand: the cairo face first, since it still refers to the FreeType
  // face.
  if (cairo_font_face_set_user_data(cairo_face, &kFaceKey, held, release_face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairo_face);
    release_face(held);
    return nullptr;
  }
  return cairo_face;
}

class HostFamily final : public FontFamily {
 public:
  // Takes over the caller's reference to the face instead of adding one; the destructor drops it.
  HostFamily(cairo_font_face_t* face, std::string name) : face_(face), name_(std::move(name)) {}
  ~HostFamily() override { cairo_font_face_destroy(face_); }
  std::string name() const override { return name_; }
  cairo_font_face_t* face() const { return face_; }

 private:
  cairo_font_face_t* face_;
  std::string name_;
};

// One added font: its whole file and the family name read from it. The bytes are shared, so faces
// opened from them stay valid after the collection is gone.
struct MemoryFont {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::string family;
};
class HostCollection final : public FontCollection {
 public:
  std::vector<MemoryFont> fonts;
};

class HostFont final : public DrawFont {
 public:
  // Adds its own reference to the face, so a font may outlive the family it was made from.
  HostFont(cairo_font_face_t* face, double size) : face_(cairo_font_face_reference(face)), size_(size) {}
  ~HostFont() override { cairo_font_face_destroy(face_); }
  cairo_font_face_t* face() const { return face_; }
  double size() const { return size_; }

 private:
  cairo_font_face_t* face_;
  double size_;
};

// Carries no settings: measuring and drawing accept a format and ignore it.
class HostFormat final : public DrawStringFormat {};

class HostBrush final : public DrawBrush {
 public:
  explicit HostBrush(std::uint32_t argb) : argb_(argb) {}
  // Splits 0xAARRGGBB into cairo's 0 to 1 channels. For 0xFF336699 that is red 51/255 = 0.2, green
  // 102/255 = 0.4, blue 153/255 = 0.6 and alpha 1. The colour is passed unpremultiplied; cairo
  // multiplies the alpha in itself.
  void use(cairo_t* cr) const {
    cairo_set_source_rgba(cr, ((argb_ >> 16) & 0xFF) / 255.0, ((argb_ >> 8) & 0xFF) / 255.0, (argb_ & 0xFF) / 255.0,
                          (argb_ >> 24) / 255.0);
  }

 private:
  std::uint32_t argb_;
};

// The memory of bitmaps that have gone, kept for the next bitmaps of the same size: a paint
// makes one bitmap of the window's size each time, and fresh memory of that size costs more than
// the drawing itself (the allocator hands large blocks back to the system).
class PixelBuffers {
 public:
  // Returns count zeroed pixels, from a kept buffer of exactly that size or newly allocated. The
  // new allocation happens after the lock is released, and may throw std::bad_alloc.
  std::vector<std::uint32_t> take(std::size_t count) {
    {
      std::lock_guard lock(mu_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size() != count) continue;
        std::vector<std::uint32_t> reused = std::move(*it);
        kept_.erase(it);
        // A reused buffer still holds the old picture. It has to be cleared because a new
        // HostBitmap counts as blank, and the first fill relies on that.
        std::fill(reused.begin(), reused.end(), 0u);
        return reused;
      }
    }
    return std::vector<std::uint32_t>(count, 0u);
  }
  void give_back(std::vector<std::uint32_t> pixels) {
    std::lock_guard lock(mu_);
    // At the limit the oldest buffer is dropped: with sizes A and B kept, giving back C leaves B
    // and C. Buffers of a size no longer in use are pushed out this way.
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back(std::move(pixels));
  }

 private:
  static constexpr std::size_t kKept = 2;
  std::mutex mu_;
  std::vector<std::vector<std::uint32_t>> kept_;
};

// A cairo ARGB32 surface over the pixels of a PixelImage (its stride is the width times 4, and
// its native-endian words are premultiplied 0xAARRGGBB): reading the pixels copies nothing.
class HostBitmap final : public DrawBitmap {
 public:
  // Expects positive sides of at most kMaxBitmapSide, which create_bitmap checks first. The row
  // length in bytes then fits an int: 32767 * 4 = 131068.
  HostBitmap(std::shared_ptr<PixelBuffers> buffers, std::int32_t width, std::int32_t height)
      : buffers_(std::move(buffers)) {
    image_.width = width;
    image_.height = height;
    image_.pixels = buffers_->take(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image_.pixels.data()),
                                                   CAIRO_FORMAT_ARGB32, width, height, width * 4);
  }
  // The surface goes before the pixels, as it points into them and must not be there when another
  // bitmap takes the buffer.
  ~HostBitmap() override {
    cairo_surface_destroy(surface_);
    buffers_->give_back(std::move(image_.pixels));
  }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  std::int32_t width() const override { return image_.width; }
  std::int32_t height() const override { return image_.height; }
  const PixelImage& pixels() const override {
    // cairo may hold back drawing on a surface, so it is flushed before anyone reads the memory.
    // The result is a reference to the live pixels, which later drawing changes and which ends
    // with the bitmap.
    cairo_surface_flush(surface_);
    return image_;
  }
  cairo_surface_t* surface() const { return surface_; }
  // True until something is drawn on the bitmap: its pixels are all transparent black.
  bool blank() const { return blank_; }
  void drawn_on() { blank_ = false; }

 private:
  // Only ever goes from true to false; fill_rectangle and draw_string clear it through drawn_on().
  bool blank_ = true;
  std::shared_ptr<PixelBuffers> buffers_;
  PixelImage image_;
  cairo_surface_t* surface_ = nullptr;
};

// A cairo context on one bitmap, with the text options and the font last set on it. It holds the
// bitmap by reference, so it must be destroyed before the bitmap is.
class HostGraphics final : public DrawGraphics {
 public:
  // `faults_possible`: whether the fault folder held any file when the graphics was made.
  HostGraphics(HostBitmap& bitmap, bool faults_possible)
      : bitmap_(bitmap),
        cr_(cairo_create(bitmap.surface())),
        options_(cairo_font_options_create()),
        faults_possible_(faults_possible) {
    // With outline and metrics hinting off, glyph shapes and advances are not fitted to whole
    // pixels, so text widths grow evenly with the font size.
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
  }
  ~HostGraphics() override {
    cairo_font_options_destroy(options_);
    cairo_destroy(cr_);
  }
  bool ok() const { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }
  void set_antialias(cairo_antialias_t antialias) {
    cairo_font_options_set_antialias(options_, antialias);
    // The context works with the options it was last given, so a change here takes effect only
    // when use() sets them again before the next text call.
    options_current_ = false;
  }
  // Sets the font only when it differs from the last one used: setting it again makes cairo
  // look its scaled font up anew at the next text call.
  cairo_t* use(const HostFont& font) {
    // Comparing face addresses is enough: the context keeps a reference to the face it was last
    // given, so that address cannot come to belong to another face in the meantime.
    if (font.face() != used_face_ || font.size() != used_size_ || !options_current_) {
      cairo_set_font_face(cr_, font.face());
      cairo_set_font_size(cr_, font.size());
      cairo_set_font_options(cr_, options_);
      used_face_ = font.face();
      used_size_ = font.size();
      options_current_ = true;
    }
    return cr_;
  }
  cairo_t* cr() const { return cr_; }
  bool faults_possible() const { return faults_possible_; }
  HostBitmap& bitmap() const { return bitmap_; }

 private:
  HostBitmap& bitmap_;
  cairo_t* cr_;
  cairo_font_options_t* options_;
  bool faults_possible_;
  cairo_font_face_t* used_face_ = nullptr;
  double used_size_ = 0;
  bool options_current_ = false;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The Drawing that hands out all the types above. Refusals come back as a DrawStatus, and for the
// operations that look up a fault, that fault comes before any check of the arguments.
class HostDrawing final : public Drawing {
 public:
  explicit HostDrawing(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}
  // cairo's own limit for image surfaces.
  static constexpr std::int32_t kMaxBitmapSide = 32767;
  ~HostDrawing() override {
    if (config_ != nullptr) FcConfigDestroy(config_);
  }

  DrawResult<std::unique_ptr<DrawBitmap>> create_bitmap(std::int32_t width, std::int32_t height) override {
    if (auto fault = failed("create_bitmap")) return std::unexpected(*fault);
    if (width <= 0 || height <= 0) return std::unexpected(DrawStatus::InvalidParameter);
    // Too large a side is answered like a failed allocation, while zero or a negative one is an
    // invalid parameter. The test also keeps the size arithmetic in HostBitmap within range.
    if (width > kMaxBitmapSide || height > kMaxBitmapSide) return std::unexpected(DrawStatus::OutOfMemory);
    std::unique_ptr<HostBitmap> bitmap;
    try {
      bitmap = std::make_unique<HostBitmap>(buffers_, width, height);
    } catch (const std::bad_alloc&) {
      return std::unexpected(DrawStatus::OutOfMemory);
    }
    if (!bitmap->ok()) return std::unexpected(DrawStatus::OutOfMemory);
    return bitmap;
  }

  DrawResult<std::unique_ptr<DrawGraphics>> graphics_of(DrawBitmap& bitmap) override {
    // Asked once per graphics and stored in it, so the fill, measure and draw calls can skip the
    // fault table when the folder was empty.
    const bool faults_possible = !faults_.folder_empty();
    if (faults_possible)
      if (auto fault = failed("graphics")) return std::unexpected(*fault);
    auto graphics = std::make_unique<HostGraphics>(static_cast<HostBitmap&>(bitmap), faults_possible);
    if (!graphics->ok()) return std::unexpected(DrawStatus::OutOfMemory);
    return graphics;
  }

  // Maps the hint to cairo's smoothing: 0 leaves the choice to cairo, 1 and 2 turn it off, 3 to 5
  // all give gray smoothing. Any other value is refused and the earlier setting stays. It affects
  // text only, since the setting goes into the font options.
  DrawStatus set_text_rendering_hint(DrawGraphics& graphics, std::int32_t hint) override {
    auto& g = static_cast<HostGraphics&>(graphics);
    switch (hint) {
      case 0: g.set_antialias(CAIRO_ANTIALIAS_DEFAULT); return DrawStatus::Ok;
      case 1:
      case 2: g.set_antialias(CAIRO_ANTIALIAS_NONE); return DrawStatus::Ok;
      case 3:
      case 4:
      case 5: g.set_antialias(CAIRO_ANTIALIAS_GRAY); return DrawStatus::Ok;
      default: return DrawStatus::InvalidParameter;
    }
  }

  DrawResult<std::unique_ptr<DrawBrush>> create_solid_brush(std::uint32_t argb) override {
    if (auto fault = failed("solid_brush")) return std::unexpected(*fault);
    return std::make_unique<HostBrush>(argb);
  }

  DrawStatus fill_rectangle(DrawGraphics& graphics, const DrawBrush& brush, RectF area) override {
    if (auto fault = failed(graphics, "fill")) return *fault;
    // A width or height of zero is accepted and paints nothing, yet still ends the bitmap's blank
    // state.
    if (area.width < 0 || area.height < 0) return DrawStatus::InvalidParameter;
    auto& g = static_cast<HostGraphics&>(graphics);
    cairo_t* cr = g.cr();
    static_cast<const HostBrush&>(brush).use(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    // Over transparent black, blending the colour in is copying it: the first fill of a bitmap
    // (a paint's background) copies, which costs a fraction of the blend.
    if (g.bitmap().blank()) {
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_fill(cr);
      // The operator stays set on the context, so it has to return to OVER. Text drawn next would
      // otherwise be copied in place of being blended with what is there.
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else {
      cairo_fill(cr);
    }
    g.bitmap().drawn_on();
    return DrawStatus::Ok;
  }

  DrawResult<std::shared_ptr<FontCollection>> create_private_collection() override {
    if (auto fault = failed("private_collection")) return std::unexpected(*fault);
    return std::make_shared<HostCollection>();
  }

  DrawStatus add_memory_font(FontCollection& collection, std::span<const std::uint8_t> data) override {
    if (auto fault = failed("add_memory_font")) return *fault;
    if (data.empty()) return DrawStatus::InvalidParameter;
    // A copy of the caller's data, which may be freed as soon as the call returns.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
    std::string family;
    {
      auto& ft = freetype();
      std::lock_guard lock(ft.mu);
      FT_Face face = nullptr;
      // The face is opened here just to prove that the data is a readable font and to learn its
      // family name. It is closed again at once, and collection_families opens a fresh one from
      // the same bytes. Only face 0 is used in both places.
      if (ft.library == nullptr ||
          FT_New_Memory_Face(ft.library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face) != 0)
        return DrawStatus::FileNotFound;
      family = face->family_name != nullptr ? face->family_name : "";
      FT_Done_Face(face);
    }
    static_cast<HostCollection&>(collection).fonts.push_back(MemoryFont{std::move(bytes), std::move(family)});
    return DrawStatus::Ok;
  }

  DrawResult<std::vector<std::shared_ptr<FontFamily>>> collection_families(FontCollection& collection,
                                                                           std::size_t wanted) override {
    if (auto fault = failed("families")) return std::unexpected(*fault);
    std::vector<std::shared_ptr<FontFamily>> out;
    for (const auto& font : static_cast<HostCollection&>(collection).fonts) {
      // At most wanted families are returned, in the order the fonts were added; 0 gives an empty
      // list. A font that fails to open fails the whole call, and the families already opened are
      // released with the list.
      if (out.size() >= wanted) break;
      cairo_font_face_t* face = open_face(nullptr, font.bytes, 0);
      if (face == nullptr) return std::unexpected(DrawStatus::GenericError);
      out.push_back(std::make_shared<HostFamily>(face, font.family));
    }
    return out;
  }

  DrawResult<std::shared_ptr<FontFamily>> installed_family(std::string_view name) override {
    if (auto fault = failed("installed_family", name)) return std::unexpected(*fault);
    const std::string wanted(name);
    std::filesystem::path file;
    int index = 0;
    {
      // Held for the whole search: fonts_config() changes the shared configuration, and the
      // listing must see it complete.
      std::lock_guard lock(config_mu_);
      FcConfig* config = fonts_config();
      if (config == nullptr) return std::unexpected(DrawStatus::GenericError);
      FcPattern* pattern = FcPatternCreate();
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
      FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
      // FcFontList returns only fonts that match the pattern and never a substitute, so an unknown
      // family gives an empty set and FontFamilyNotFound.
      FcFontSet* set = FcFontList(config, pattern, objects);
      // The regular face of the family: the one nearest to normal weight, upright.
      int best = -1;
      int best_distance = 0;
      for (int i = 0; set != nullptr && i < set->nfont; ++i) {
        FcChar8* found = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &found) != FcResultMatch) continue;
        // Start values for a font that does not state its weight or slant: it then counts as
        // regular and upright.
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        (void)FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        (void)FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
        // The 1000 for a slanted face outweighs ordinary differences in weight. With fontconfig's
        // 80 for regular and 200 for bold, an upright bold scores 120 and a regular italic 1000,
        // so the bold is taken. On a tie the first one listed stays.
        const int distance = std::abs(weight - FC_WEIGHT_REGULAR) + (slant == FC_SLANT_ROMAN ? 0 : 1000);
        if (best < 0 || distance < best_distance) {
          best = i;
          best_distance = distance;
          // The path is copied, because the found string belongs to the font set that is destroyed
          // below.
          file = reinterpret_cast<const char*>(found);
          // Reset before the query, so that a font without an index does not inherit the one of an
          // earlier candidate.
          index = 0;
          (void)FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        }
      }
      if (set != nullptr) FcFontSetDestroy(set);
      FcObjectSetDestroy(objects);
      FcPatternDestroy(pattern);
      if (best < 0) return std::unexpected(DrawStatus::FontFamilyNotFound);
    }
    // Opened after the configuration lock is released; open_face needs only the FreeType lock. The
    // family keeps the name that was asked for, not the one in the font.
    cairo_font_face_t* face = open_face(&file, nullptr, index);
    if (face == nullptr) return std::unexpected(DrawStatus::FontFamilyNotFound);
    return std::make_shared<HostFamily>(face, wanted);
  }

  DrawResult<std::unique_ptr<DrawFont>> create_font(const FontFamily& family, float em_size) override {
    if (auto fault = failed("create_font")) return std::unexpected(*fault);
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(em_size > 0)) return std::unexpected(DrawStatus::InvalidParameter);
    return std::make_unique<HostFont>(static_cast<const HostFamily&>(family).face(), em_size);
  }

  DrawResult<std::unique_ptr<DrawStringFormat>> generic_default_format() override {
    if (auto fault = failed("string_format")) return std::unexpected(*fault);
    return std::make_unique<HostFormat>();
  }

  DrawResult<RectF> measure_string(DrawGraphics& graphics, std::string_view text, const DrawFont& font,
                                   const DrawStringFormat&, RectF layout) override {
    if (auto fault = failed(graphics, "measure")) return std::unexpected(*fault);
    // cairo takes a C string and would stop at an embedded NUL, measuring only part of the text.
    if (has_nul(text)) return std::unexpected(DrawStatus::InvalidParameter);
    cairo_t* cr = static_cast<HostGraphics&>(graphics).use(static_cast<const HostFont&>(font));
    // A string_view need not end in NUL, so cairo gets a terminated copy.
    const std::string owned(text);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, owned.c_str(), &extents);
    cairo_font_extents_t font_extents{};
    cairo_font_extents(cr, &font_extents);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::unexpected(DrawStatus::GenericError);
    // The width is the pen's advance, not the inked area, so trailing spaces count. The height
    // depends on the font alone: an advance of 41.5 with ascent 12 and descent 3 gives 41.5 by 15,
    // and empty text gives 0 by 15. The layout's own size is not used, so nothing is wrapped.
    return RectF{layout.x, layout.y, static_cast<float>(extents.x_advance),
                 static_cast<float>(font_extents.ascent + font_extents.descent)};
  }

  DrawStatus draw_string(DrawGraphics& graphics, std::string_view text, const DrawFont& font, const DrawStringFormat&,
                         RectF layout, const DrawBrush& brush) override {
    if (auto fault = failed(graphics, "draw")) return *fault;
    if (has_nul(text)) return DrawStatus::InvalidParameter;
    cairo_t* cr = static_cast<HostGraphics&>(graphics).use(static_cast<const HostFont&>(font));
    cairo_font_extents_t font_extents{};
    cairo_font_extents(cr, &font_extents);
    static_cast<const HostBrush&>(brush).use(cr);
    const std::string owned(text);
    static_cast<HostGraphics&>(graphics).bitmap().drawn_on();
    // cairo places text by its baseline while the layout gives the top edge, hence the ascent: top
    // 10 and ascent 12 put the baseline at 22. Only the layout's corner counts; its size neither
    // wraps nor clips the text.
    cairo_move_to(cr, layout.x, layout.y + font_extents.ascent);
    cairo_show_text(cr, owned.c_str());
    // cairo_show_text leaves the current point behind the last glyph; clearing the path keeps it
    // out of the next call on this context.
    cairo_new_path(cr);
    // A cairo context keeps its first error, so after one failure later text calls on the same
    // graphics report GenericError too.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? DrawStatus::Ok : DrawStatus::GenericError;
  }

 private:
  // Takes the fault set for this operation, if there is one, and uses its code unchanged as the
  // DrawStatus. Empty means the call goes on as normal.
  std::optional<DrawStatus> failed(std::string_view op, std::string_view qualifier = {}) const {
    auto fault = faults_.take(kFacility, op, qualifier);
    if (!fault) return std::nullopt;
    return static_cast<DrawStatus>(fault->code);
  }
  // A call on a graphics: one paint draws dozens of texts on one graphics, so the fault folder is
  // looked at once, when the graphics is made; a fault set later applies from the next graphics.
  std::optional<DrawStatus> failed(const DrawGraphics& graphics, std::string_view op) const {
    if (!static_cast<const HostGraphics&>(graphics).faults_possible()) return std::nullopt;
    return failed(op);
  }

  // The system's fonts and the root's fonts folder, read again at each call.
  FcConfig* fonts_config() {
    // Call with config_mu_ held. The system's fonts are loaded at the first call and kept; a
    // failed load leaves config_ null, so the next call tries again.
    if (config_ == nullptr) {
      config_ = FcInitLoadConfigAndFonts();
      if (config_ == nullptr) return nullptr;
    }
    // Drops the folder's fonts from the previous call before adding them again. Without this,
    // files removed since then would still be found and the others would be listed repeatedly. A
    // missing folder just leaves the system's fonts.
    FcConfigAppFontClear(config_);
    const auto folder = root_ / "fonts";
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
      (void)FcConfigAppFontAddDir(config_, reinterpret_cast<const FcChar8*>(folder.c_str()));
    return config_;
  }

  // Has to stay declared before faults_, which is built from it: members are initialised in the
  // order of declaration.
  std::filesystem::path root_;
  // Shared with every bitmap made here, so a bitmap that outlives the drawing can still give its
  // pixels back.
  std::shared_ptr<PixelBuffers> buffers_ = std::make_shared<PixelBuffers>();
  FaultTable faults_;
  std::mutex config_mu_;
  FcConfig* config_ = nullptr;
};

}  // namespace

std::shared_ptr<Drawing> make_drawing(const std::filesystem::path& root) { return std::make_shared<HostDrawing>(root); }

}  // namespace vexa::platform::host
