// The text log: a fixed-capacity wide text drawn full-screen, broken at line
// breaks and at the right edge, scrolled by whole lines. Keeps no table of lines.
#include "common.h"

#define TEXTLOG_CR 0x0D
#define TEXTLOG_LF 0x0A
// The most characters a working copy may take: its byte count, 2n + 2, must
// stay within the helpers' signed sizes.
#define TEXTLOG_MAX_COPY 0x3FFFFFFEu

void TextLog_Init(TextLog *log, IDisplay *display, IShell *shell, uint32_t capacity) {
  AEEDeviceInfo info;

  log->display = display;
  log->capacity = capacity;
  log->topLine = 0;
  log->lineCount = 0;
  log->moreBelow = 0;
  log->buffer = NULL;
  // The byte count must fit the allocator's 32-bit size; a log without a buffer
  // stays harmless (every operation checks for it).
  if (capacity >= 1 && capacity <= 0x7FFFFFFFu) {
    log->buffer = (AECHAR *)MALLOC(capacity * 2u);
  }
  if (log->buffer != NULL) {
    log->buffer[0] = 0;
    log->buffer[capacity - 1] = 0;
  } else {
    log->capacity = 0;
  }

  ISHELL_GetDeviceInfo(shell, &info);
  log->screenWidth = info.cxScreen;
  log->screenHeight = info.cyScreen;
  log->lineHeight = IDISPLAY_GetFontMetrics(display, AEE_FONT_NORMAL, NULL, NULL);
  // Rows are counted down the screen by this height; without a positive one a
  // row that takes no character would never reach the bottom.
  if (log->lineHeight < 1) log->lineHeight = 1;
}

// One working copy the size of the text, freed before returning; without it
// nothing is appended.
void TextLog_Append(TextLog *log, const char *text) {
  if (log->buffer == NULL || text == NULL) return;
  uint32_t n = STRLEN(text);
  // A text too long for a working copy is widened only as far as the log can
  // keep it; the rest would be cut off anyway.
  if (n > TEXTLOG_MAX_COPY)
    n = log->capacity - 1 < TEXTLOG_MAX_COPY ? log->capacity - 1 : TEXTLOG_MAX_COPY;
  uint32_t bytes = 2u * n + 2u;
  AECHAR *wide = (AECHAR *)MALLOC(bytes);
  if (wide == NULL) return;
  STRTOWSTR(text, wide, (int)bytes);
  WSTRLCAT(log->buffer, wide, log->capacity);
  FREE(wide);
}

void TextLog_AppendWide(TextLog *log, const AECHAR *text) {
  if (log->buffer == NULL || text == NULL) return;
  WSTRLCAT(log->buffer, text, log->capacity);
}

void TextLog_Clear(TextLog *log) {
  if (log->buffer != NULL) log->buffer[0] = 0;
}

// Measures every line from the start of the text down to the last row on
// screen: the cost grows with topLine. Each line is drawn in place by
// terminating it for the moment, so nothing is allocated or copied.
void TextLog_Paint(TextLog *log) {
  AECHAR *text = log->buffer;
  int32_t len = text != NULL ? (int32_t)WSTRLEN(text) : 0;
  AEERect screen;

  screen.x = 0;
  screen.y = 0;
  screen.dx = (int16_t)log->screenWidth;
  screen.dy = (int16_t)log->screenHeight;
  IDISPLAY_DrawRect(log->display, &screen, RGB_NONE, RGB_WHITE, IDF_RECT_FILL);

  log->lineCount = 0;
  int32_t pos = 0;
  boolean stuck = FALSE;  // a row took no character: the rest can never be shown
  while (pos < len && (log->lineCount - log->topLine) * log->lineHeight < log->screenHeight) {
    int fits = 0;
    IDISPLAY_MeasureTextEx(log->display, AEE_FONT_NORMAL, text + pos, len - pos, log->screenWidth,
                           &fits);
    if (fits < 0) fits = 0;
    if (fits > len - pos) fits = len - pos;
    for (int i = 0; i < fits; ++i) {
      if (text[pos + i] == TEXTLOG_CR || text[pos + i] == TEXTLOG_LF) {
        fits = i;
        break;
      }
    }

    AECHAR saved = text[pos + fits];
    text[pos + fits] = 0;
    if (log->lineCount >= log->topLine) {
      IDISPLAY_DrawText(log->display, AEE_FONT_NORMAL, text + pos, -1, 0,
                        (log->lineCount - log->topLine) * log->lineHeight, NULL,
                        IDF_TEXT_TRANSPARENT);
    }
    text[pos + fits] = saved;

    pos += fits;
    if (saved == TEXTLOG_CR) {
      // CR LF and a lone CR are each one break; a lone CR keeps what follows it.
      pos += 1;
      if (text[pos] == TEXTLOG_LF) pos += 1;
    } else if (saved == TEXTLOG_LF) {
      pos += 1;
    } else if (fits == 0) {
      stuck = TRUE;
    }
    log->lineCount++;
  }

  if (pos < len) {
    log->moreBelow = !stuck;
  } else {
    // The text ran out: its last line is cut when its row passes the bottom edge,
    // unless it already stands on the top row (a screen lower than one line).
    int32_t rowsUsed = log->lineCount - log->topLine;
    log->moreBelow = rowsUsed > 1 && rowsUsed * log->lineHeight > log->screenHeight;
  }

  IDISPLAY_UpdateEx(log->display, TRUE);
}

void TextLog_ScrollUp(TextLog *log) {
  log->topLine -= 1;
  if (log->topLine < 0) log->topLine = 0;
}

// One line per paint at most: the flag is spent by the step it allows.
void TextLog_ScrollDown(TextLog *log) {
  if (!log->moreBelow) return;
  log->topLine += 1;
  log->moreBelow = 0;
}

void TextLog_Free(TextLog *log) { FREE(log->buffer); }
