// The handset screen: framebuffer, FreeType text with a per-code-point glyph
// cache, the strings visible on it, completed frames and PNG screenshots.
#include "display/screen.h"

#ifndef __EMSCRIPTEN__
#include <fontconfig/fontconfig.h>
#endif
#include <ft2build.h>
#include FT_FREETYPE_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/utf8.h"
#include "display/png.h"

namespace sim {

namespace {

constexpr int kMaxScreenSide = 4096;
constexpr int kMaxFontSize = 512;
constexpr uint32_t kWhitePixel = 0x00FFFFFF;

struct FtLibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
#ifndef __EMSCRIPTEN__
struct FcConfigDeleter {
  void operator()(FcConfig *c) const { FcConfigDestroy(c); }
};
struct FcPatternDeleter {
  void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
struct FcObjectSetDeleter {
  void operator()(FcObjectSet *o) const { FcObjectSetDestroy(o); }
};
struct FcFontSetDeleter {
  void operator()(FcFontSet *s) const { FcFontSetDestroy(s); }
};
#endif

using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;
#ifndef __EMSCRIPTEN__
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigDeleter>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;
using FcObjectSetPtr = std::unique_ptr<FcObjectSet, FcObjectSetDeleter>;
using FcFontSetPtr = std::unique_ptr<FcFontSet, FcFontSetDeleter>;
#endif

struct FontFile {
  std::string path;
  int index = 0;
};

#ifndef __EMSCRIPTEN__
// First font (sorted by path, so runs agree) fontconfig lists for pattern.
bool fcFirstFont(FcConfig *config, FcPattern *pattern, FontFile *out) {
  FcObjectSetPtr objects(FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr));
  if (!objects) return false;
  FcFontSetPtr set(FcFontList(config, pattern, objects.get()));
  if (!set) return false;
  bool found = false;
  for (int i = 0; i < set->nfont; i++) {
    FcChar8 *file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    int index = 0;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    std::string path(reinterpret_cast<const char *>(file));
    if (!found || path < out->path) {
      out->path = path;
      out->index = index;
      found = true;
    }
  }
  return found;
}

// A configuration of nothing but fontconfig's standard font and cache
// folders. Parsing the system's whole configuration costs some 7 ms a start,
// nearly all of it rules for matching and substituting, which a listing by
// family never applies; with the caches of those folders the listing takes
// well under one. What this misses (folders only an included file adds, fonts
// a rule rejects) the full configuration still finds: it is the fallback.
constexpr const char kStandardFolders[] =
    "<?xml version=\"1.0\"?><fontconfig>"
    "<dir>/usr/share/fonts</dir><dir>/usr/local/share/fonts</dir>"
    "<dir prefix=\"xdg\">fonts</dir><dir>~/.fonts</dir>"
    "<cachedir>/var/cache/fontconfig</cachedir><cachedir prefix=\"xdg\">fontconfig</cachedir>"
    "<cachedir>~/.fontconfig</cachedir></fontconfig>";

bool fcFindFamily(FcConfig *config, const char *family, FontFile *out) {
  FcPatternPtr byFamily(FcPatternCreate());
  return byFamily &&
         FcPatternAddString(byFamily.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(family)) &&
         fcFirstFont(config, byFamily.get(), out);
}

// IPAGothic in the standard folders; a user who points fontconfig elsewhere
// gets the full lookup.
bool fcFindInStandardFolders(FontFile *out) {
  for (const char *variable : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT"})
    if (std::getenv(variable) != nullptr) return false;
  FcConfigPtr config(FcConfigCreate());
  if (!config ||
      !FcConfigParseAndLoadFromMemory(
          config.get(), reinterpret_cast<const FcChar8 *>(kStandardFolders), FcFalse) ||
      !FcConfigBuildFonts(config.get()))
    return false;
  return fcFindFamily(config.get(), "IPAGothic", out);
}

// IPAGothic first; otherwise any font that covers Japanese.
bool fcFindJapaneseFont(FontFile *out, std::string *error) {
  if (fcFindInStandardFolders(out)) return true;
  FcConfigPtr config(FcInitLoadConfigAndFonts());
  if (!config) {
    *error = "fontconfig could not load its configuration";
    return false;
  }
  if (fcFindFamily(config.get(), "IPAGothic", out)) return true;
  FcPatternPtr byLang(FcPatternCreate());
  FcLangSet *ja = FcLangSetCreate();
  bool added = false;
  if (byLang && ja && FcLangSetAdd(ja, reinterpret_cast<const FcChar8 *>("ja")))
    added = FcPatternAddLangSet(byLang.get(), FC_LANG, ja);  // copies the set
  if (ja) FcLangSetDestroy(ja);
  if (added && fcFirstFont(config.get(), byLang.get(), out)) return true;
  *error =
      "no Japanese-capable font found through fontconfig (neither IPAGothic nor any font "
      "with lang \"ja\"); install fonts-ipafont-gothic or give one with --font FILE";
  return false;
}

#else
// The web form has no fontconfig: its default font is a path in its file
// system (under node the machine's own, through NODERAWFS), set at build time.
bool fcFindJapaneseFont(FontFile *out, std::string *) {
  out->path = HANDSET_WEB_FONT;
  out->index = 0;
  return true;
}
#endif

// The default font is looked up once a process, however many screens open it.
bool defaultFont(FontFile *out, std::string *error) {
  struct Lookup {
    bool found = false;
    FontFile file;
    std::string error;
  };
  static const Lookup lookup = [] {
    Lookup l;
    l.found = fcFindJapaneseFont(&l.file, &l.error);
    return l;
  }();
  if (lookup.found)
    *out = lookup.file;
  else
    *error = lookup.error;
  return lookup.found;
}

bool isColour(RGBVAL c) { return (c & 0xFFu) == 0; }
uint32_t toPixel(RGBVAL c) { return c >> 8; }

// Number of characters to take: up to count, never past the terminator.
size_t boundedLength(const AECHAR *text, int count) {
  if (text == nullptr || count == 0) return 0;
  size_t n = 0;
  size_t limit = count < 0 ? SIZE_MAX : static_cast<size_t>(count);
  while (n < limit && text[n] != 0) n++;
  return n;
}

// Each channel rounded to nearest; a fully covered pixel is the ink itself.
// This runs for every pixel of every glyph drawn, so the channels are spelt out.
uint32_t blend(uint32_t dst, uint32_t src, unsigned alpha) {
  if (alpha == 255) return src & 0xFFFFFF;
  const unsigned keep = 255 - alpha;
  auto channel = [&](int shift) {
    const unsigned d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
    return ((s * alpha + d * keep + 127) / 255) << shift;
  };
  return channel(0) | channel(8) | channel(16);
}

struct Clip {
  int x0, y0, x1, y1;  // half-open
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// rc intersected with a width x height screen, in wide arithmetic so that no
// field value can overflow.
Clip clipRect(int64_t x, int64_t y, int64_t dx, int64_t dy, int width, int height) {
  if (dx < 0) dx = 0;
  if (dy < 0) dy = 0;
  return Clip{static_cast<int>(std::clamp<int64_t>(x, 0, width)),
              static_cast<int>(std::clamp<int64_t>(y, 0, height)),
              static_cast<int>(std::clamp<int64_t>(x + dx, 0, width)),
              static_cast<int>(std::clamp<int64_t>(y + dy, 0, height))};
}

// A row of one colour. The compiler leaves a plain loop of this at one
// store a pixel, which made fills a third of a keystroke in the editor.
void fillPixels(uint32_t *p, size_t n, uint32_t px) {
#if defined(__SSE2__)
  const __m128i four = _mm_set1_epi32(static_cast<int>(px));
  for (; n >= 8; n -= 8, p += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), four);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 4), four);
  }
#endif
  for (; n > 0; --n) *p++ = px;
}

}  // namespace

std::string DrawnString::utf8() const {
  std::string out;
  for (size_t i = 0; i < text.size();) utf8Append(out, utf16Next(text.data(), text.size(), &i));
  return out;
}

bool Frame::shows(const std::string &utf8) const {
  for (const DrawnString &s : strings)
    if (s.utf8().find(utf8) != std::string::npos) return true;
  return false;
}

struct Screen::Impl {
  struct Glyph {
    int advance = 0;
    int left = 0;  // from the pen to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top row
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;  // width x rows, 0..255
  };
  // The glyph cache of the screen's one font at its one size, a page of 256
  // code points at a time: measuring a character is two table lookups.
  struct GlyphPage {
    std::array<Glyph, 256> glyphs;
    std::bitset<256> loaded;
  };

  int width = 0;
  int height = 0;
  int fontSize = 0;
  std::string error;
  FtLibraryPtr library;  // declared before face: the face goes first
  FtFacePtr face;
  int ascent = 0;
  int descent = 0;
  int lineHeight = 1;
  std::array<std::unique_ptr<GlyphPage>, 256> glyphPages;
  uint64_t rasterised = 0;
  std::vector<uint32_t> pixels;
  std::vector<DrawnString> strings;
  std::vector<int64_t> stringWidths;  // measured once, beside strings
  // Text's pixels nearly all fall on one background: blend(under, ink, a)
  // for each coverage a, worked out at its first use (kBlendUnknown until
  // then) and kept for a few pairs of background and ink (the editor's rows
  // and its title are two).
  static constexpr uint32_t kBlendUnknown = 0xFFFFFFFF;  // blend's results have no top byte
  struct BlendTable {
    uint32_t under = kBlendUnknown;
    uint32_t ink = kBlendUnknown;
    std::array<uint32_t, 256> mix;
  };
  std::array<BlendTable, 4> blendTables;
  size_t blendNext = 0;  // the table the next new pair takes
  BlendTable &blendTable(uint32_t under, uint32_t ink) {
    for (BlendTable &t : blendTables)
      if (t.under == under && t.ink == ink) return t;
    BlendTable &t = blendTables[blendNext];
    blendNext = (blendNext + 1) % blendTables.size();
    t.under = under;
    t.ink = ink;
    t.mix.fill(kBlendUnknown);
    return t;
  }
  Frame last;

  bool openFont(const std::string &fontFile);
  const Glyph &glyph(AECHAR c) {
    GlyphPage *page = glyphPages[c >> 8].get();
    if (page != nullptr && page->loaded[c & 0xFF]) return page->glyphs[c & 0xFF];
    return loadGlyph(c);
  }
  const Glyph &loadGlyph(AECHAR c);
  int64_t advanceOf(const AECHAR *text, size_t n);
};

bool Screen::Impl::openFont(const std::string &fontFile) {
  FontFile file{fontFile, 0};
  if (fontFile.empty() && !defaultFont(&file, &error)) return false;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    error = "FreeType could not be initialised";
    return false;
  }
  library.reset(lib);
  // FreeType would wait for ever on a FIFO nobody writes, and cannot read a
  // font from a pipe or device anyway.
  if (std::string why = notRegularFile(file.path); !why.empty()) {
    error = "cannot open font " + file.path + ": " + why;
    return false;
  }
  FT_Face f = nullptr;
  FT_Error err = FT_New_Face(library.get(), file.path.c_str(), file.index, &f);
  if (err != 0) {
    std::string why = err == FT_Err_Unknown_File_Format
                          ? "not a font file (no format FreeType reads)"
                      : err == FT_Err_Cannot_Open_Resource ? "the file cannot be opened"
                      : FT_Error_String(err)               ? FT_Error_String(err)
                                             : "FreeType error " + std::to_string(err);
    error = "cannot open font " + file.path + ": " + why;
    return false;
  }
  face.reset(f);
  if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0) {
    error = "font " + file.path + " has no Unicode character map";
    return false;
  }
  if (FT_Set_Pixel_Sizes(face.get(), 0, fontSize) != 0) {
    error = "font " + file.path + " cannot be set to " + std::to_string(fontSize) + " pixels";
    return false;
  }
  const FT_Size_Metrics &m = face->size->metrics;
  ascent = static_cast<int>((m.ascender + 63) / 64);
  descent = static_cast<int>((-m.descender + 63) / 64);
  lineHeight = ascent + descent;
  if (lineHeight <= 0) lineHeight = static_cast<int>((m.height + 63) / 64);
  if (lineHeight <= 0) lineHeight = fontSize;
  return true;
}

// Renders c once; later lookups, for measuring or drawing, come from the cache.
const Screen::Impl::Glyph &Screen::Impl::loadGlyph(AECHAR c) {
  std::unique_ptr<GlyphPage> &page = glyphPages[c >> 8];
  if (!page) page = std::make_unique<GlyphPage>();
  Glyph &g = page->glyphs[c & 0xFF];
  page->loaded[c & 0xFF] = true;
  if (face) {
    FT_UInt index = FT_Get_Char_Index(face.get(), c);  // 0 is .notdef
    // Outlines for anti-aliasing; bitmap-only fonts fall back to their strikes.
    FT_Error err = FT_Load_Glyph(face.get(), index, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP);
    if (err != 0) err = FT_Load_Glyph(face.get(), index, FT_LOAD_RENDER);
    rasterised++;
    if (err == 0) {
      FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap &bm = slot->bitmap;
      g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY || bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
        int pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
        for (int row = 0; row < g.rows; row++) {
          const unsigned char *src =
              bm.pitch < 0 ? bm.buffer + static_cast<ptrdiff_t>(g.rows - 1 - row) * pitch
                           : bm.buffer + static_cast<ptrdiff_t>(row) * pitch;
          for (int col = 0; col < g.width; col++) {
            uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_GRAY        ? src[col]
                        : ((src[col >> 3] >> (7 - (col & 7))) & 1) ? 255
                                                                   : 0;
            g.coverage[static_cast<size_t>(row) * g.width + col] = a;
          }
        }
      }
    }
  }
  return g;
}

int64_t Screen::Impl::advanceOf(const AECHAR *text, size_t n) {
  int64_t total = 0;
  for (size_t i = 0; i < n; i++) total += glyph(text[i]).advance;
  return total;
}

Screen::Screen(int width, int height, const std::string &fontFile, int fontSize)
    : impl_(std::make_unique<Impl>()) {
  Impl &s = *impl_;
  if (width < 1 || height < 1 || width > kMaxScreenSide || height > kMaxScreenSide) {
    s.error = "screen size " + std::to_string(width) + "x" + std::to_string(height) +
              " is out of range (1 to " + std::to_string(kMaxScreenSide) + " pixels a side)";
  } else {
    s.width = width;
    s.height = height;
  }
  s.pixels.assign(static_cast<size_t>(s.width) * s.height, kWhitePixel);
  s.last.width = s.width;
  s.last.height = s.height;
  s.last.pixels = s.pixels;
  if (!s.error.empty()) return;
  if (fontSize < 1 || fontSize > kMaxFontSize) {
    s.error = "font size " + std::to_string(fontSize) + " is out of range (1 to " +
              std::to_string(kMaxFontSize) + " pixels)";
    return;
  }
  s.fontSize = fontSize;
  s.lineHeight = fontSize;
  if (!s.openFont(fontFile)) s.face.reset();
}

Screen::~Screen() = default;

bool Screen::ok(std::string *error) const {
  if (error != nullptr) *error = impl_->error;
  return impl_->error.empty();
}

int Screen::width() const { return impl_->width; }
int Screen::height() const { return impl_->height; }
int Screen::lineHeight() const { return impl_->lineHeight; }
int Screen::ascent() const { return impl_->ascent; }
int Screen::descent() const { return impl_->descent; }
uint64_t Screen::glyphsRasterised() const { return impl_->rasterised; }

// Stops at the first character that does not fit: a line costs its own
// characters, however much text follows it.
int Screen::measure(const AECHAR *text, int count, int maxWidth, int *fits) {
  int64_t total = 0;
  size_t taken = 0;
  if (text != nullptr && count != 0 && maxWidth >= 0) {
    const size_t limit = count < 0 ? SIZE_MAX : static_cast<size_t>(count);
    for (; taken < limit && text[taken] != 0; taken++) {
      int advance = impl_->glyph(text[taken]).advance;
      if (total + advance > maxWidth) break;
      total += advance;
    }
  }
  if (fits != nullptr) *fits = static_cast<int>(std::min<size_t>(taken, INT_MAX));
  return static_cast<int>(total);  // <= maxWidth, so it fits an int
}

void Screen::drawText(const AECHAR *text, int count, int x, int y, RGBVAL colour) {
  Impl &s = *impl_;
  size_t n = boundedLength(text, count);
  s.strings.push_back(DrawnString{x, y, n ? std::u16string(text, text + n) : std::u16string()});
  s.stringWidths.push_back(s.advanceOf(text, n));
  if (!isColour(colour)) return;
  uint32_t ink = toPixel(colour);
  int64_t pen = x;
  int64_t baseline = static_cast<int64_t>(y) + s.ascent;
  // The background of the first pixel painted is the one looked up.
  Impl::BlendTable *table = nullptr;
  for (size_t i = 0; i < n && pen < s.width; i++) {
    const Impl::Glyph &g = s.glyph(text[i]);
    int64_t left = pen + g.left, top = baseline - g.top;
    Clip c = clipRect(left, top, g.width, g.rows, s.width, s.height);
    for (int py = c.y0; py < c.y1; py++) {
      const uint8_t *row = &g.coverage[static_cast<size_t>(py - top) * g.width];
      uint32_t *dst = &s.pixels[static_cast<size_t>(py) * s.width];
      for (int px = c.x0; px < c.x1; px++) {
        unsigned a = row[px - left];
        if (a == 0) continue;
        const uint32_t under = dst[px];
        if (table == nullptr) table = &s.blendTable(under, ink);
        if (under == table->under) {
          uint32_t &known = table->mix[a];
          if (known == Impl::kBlendUnknown) known = blend(under, ink, a);
          dst[px] = known;
        } else {
          dst[px] = blend(under, ink, a);
        }
      }
    }
    pen += g.advance;
  }
}

void Screen::fillRect(const AEERect &rc, RGBVAL colour) {
  Impl &s = *impl_;
  if (!isColour(colour)) return;
  Clip c = clipRect(rc.x, rc.y, rc.dx, rc.dy, s.width, s.height);
  if (c.empty()) return;
  uint32_t px = toPixel(colour);
  for (int y = c.y0; y < c.y1; y++) {
    auto row = s.pixels.begin() + static_cast<ptrdiff_t>(y) * s.width;
    fillPixels(&*(row + c.x0), static_cast<size_t>(c.x1 - c.x0), px);
  }
  // Only the on-screen part of a string can be covered, so a row cut by the
  // bottom edge goes with a full-screen fill like every other row. O(visible
  // strings) per fill; widths were measured when the strings were drawn.
  size_t kept = 0;
  for (size_t i = 0; i < s.strings.size(); i++) {
    const DrawnString &str = s.strings[i];
    Clip b = clipRect(str.x, str.y, s.stringWidths[i], s.lineHeight, s.width, s.height);
    if (b.x0 >= c.x0 && b.x1 <= c.x1 && b.y0 >= c.y0 && b.y1 <= c.y1) continue;
    if (kept != i) {
      s.strings[kept] = std::move(s.strings[i]);
      s.stringWidths[kept] = s.stringWidths[i];
    }
    kept++;
  }
  s.strings.resize(kept);
  s.stringWidths.resize(kept);
}

void Screen::frameRect(const AEERect &rc, RGBVAL colour) {
  Impl &s = *impl_;
  if (!isColour(colour) || rc.dx <= 0 || rc.dy <= 0) return;
  int x1 = rc.x + rc.dx - 1, y1 = rc.y + rc.dy - 1;  // int16 sums cannot overflow an int
  uint32_t px = toPixel(colour);
  auto plot = [&](int x, int y) {
    if (x >= 0 && x < s.width && y >= 0 && y < s.height)
      s.pixels[static_cast<size_t>(y) * s.width + x] = px;
  };
  for (int x = std::max<int>(rc.x, 0); x <= std::min(x1, s.width - 1); x++) {
    plot(x, rc.y);
    plot(x, y1);
  }
  for (int y = std::max<int>(rc.y, 0); y <= std::min(y1, s.height - 1); y++) {
    plot(rc.x, y);
    plot(x1, y);
  }
}

void Screen::update() {
  Impl &s = *impl_;
  s.last.width = s.width;
  s.last.height = s.height;
  s.last.pixels = s.pixels;
  s.last.strings = s.strings;
  s.last.serial++;
}

const Frame &Screen::lastFrame() const { return impl_->last; }

bool Screen::writePng(const std::string &path, std::string *error) const {
  const Frame &f = impl_->last;
  std::string why;
  if (writePngImage(path, Image{f.width, f.height, f.pixels}, &why)) return true;
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace sim
