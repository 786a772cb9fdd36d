// The text log: a fixed-capacity wide text buffer drawn full-screen with line
// wrapping, and scrolled by lines. Borrows the applet's display.
#ifndef COMMON_H
#define COMMON_H

#include "aee_display.h"
#include "aee_helpers.h"
#include "aee_shell.h"

typedef struct TextLog {
  IDisplay *display;  // borrowed from the applet head
  int32_t screenWidth;
  int32_t screenHeight;
  int32_t topLine;    // line drawn at the top, from 0
  int32_t lineCount;  // lines the last paint went through, from the first line of the text
  int32_t lineHeight;
  AECHAR *buffer;     // capacity AECHARs, owned from Init to Free; NULL when none could be had
  uint32_t capacity;  // AECHARs in buffer, terminator included
  // Set by a paint when part of the text lies below the screen or on its cut-off
  // bottom row, so that one scroll down can bring more of it into view.
  int32_t moreBelow;
} TextLog;

void TextLog_Init(TextLog *log, IDisplay *display, IShell *shell, uint32_t capacity);
void TextLog_Append(TextLog *log, const char *text);
void TextLog_AppendWide(TextLog *log, const AECHAR *text);
void TextLog_Clear(TextLog *log);
void TextLog_Paint(TextLog *log);
void TextLog_ScrollUp(TextLog *log);
void TextLog_ScrollDown(TextLog *log);
void TextLog_Free(TextLog *log);

#endif
