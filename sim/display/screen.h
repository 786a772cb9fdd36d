// The handset screen: a pixel framebuffer with text drawn by FreeType, the list
// of strings visible on it, and the frames completed by UpdateEx. Display is
// the IDisplay object modules draw through; the text control draws on the same
// Screen directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aee_display.h"

// Colours. Callers pass RGBVAL, 0xRRGGBB00; a non-zero low byte (RGB_NONE,
// 0xFFFFFFFF) means "no colour" and draws nothing. RGB_WHITE is 0xFFFFFF00.
// The framebuffer keeps 0x00RRGGBB per pixel.

namespace sim {

class Shell;

// A string as drawn: top-left corner and text. It stays visible until a filled
// rectangle covers it wholly.
struct DrawnString {
  int x;
  int y;
  std::u16string text;
  std::string utf8() const;
};

// What was visible at an UpdateEx.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;               // 0x00RRGGBB, row by row
  std::vector<DrawnString> strings;           // in drawing order
  uint64_t serial = 0;                        // 0 before the first UpdateEx, then 1, 2, ...
  bool shows(const std::string& utf8) const;  // some visible string contains it
};

class Screen {
 public:
  // Opens the font (a file, or fontconfig's Japanese-capable sans when fontFile
  // is empty). On failure, error says why and the screen cannot draw text.
  Screen(int width, int height, const std::string& fontFile, int fontSize);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool ok(std::string* error) const;

  int width() const;
  int height() const;
  int lineHeight() const;  // pixels from one baseline to the next
  int ascent() const;
  int descent() const;

  // Width of the first count characters (-1: up to the terminator) that fit in
  // maxWidth; *fits receives their number. Every argument is bounded: no
  // count reads past a terminator and negative widths fit nothing.
  int measure(const AECHAR* text, int count, int maxWidth, int* fits);
  // Draws text with its top-left at x, y in colour, clipped to the screen. The
  // string is recorded as drawn (even when empty, off-screen or RGB_NONE).
  void drawText(const AECHAR* text, int count, int x, int y, RGBVAL colour);
  // Fills rc (clipped); removes the strings it covers wholly. A string's box is
  // its measured width by lineHeight, taken as far as it lies on the screen.
  void fillRect(const AEERect& rc, RGBVAL colour);
  // One-pixel frame along the inside of rc (clipped).
  void frameRect(const AEERect& rc, RGBVAL colour);
  // Completes a frame from what is drawn now.
  void update();

  const Frame& lastFrame() const;
  // PNG of the last frame. False, with a reason, when the file cannot be written.
  bool writePng(const std::string& path, std::string* error) const;

  // How many glyphs were rasterised so far: each code point is rendered once
  // and then served from the cache, for measuring and drawing alike.
  uint64_t glyphsRasterised() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new IDisplay over screen, holding one reference; screen must outlive it.
IDisplay* makeDisplay(Screen& screen);
// Registers the display class with the shell: its displays draw on screen,
// which must outlive the shell's use of the class.
void registerDisplayClass(Shell& shell, Screen& screen);

}  // namespace sim
