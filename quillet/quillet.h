// Quillet's applet record and constants: the text-entry applet of class 0x5005.
// The record is shared with the unit tests, which read the applet's state through it.
#ifndef QUILLET_H
#define QUILLET_H

#include "aee_textctl.h"
#include "aeeappgen.h"
#include "common.h"

#define QUILLET_CLSID 0x5005u
#define QUILLET_LOG_CAPACITY 25536u  // AECHARs, terminator included
#define QUILLET_EDITOR_MAX 25535u    // one less, so the whole edited text fits the emptied log
#define QUILLET_EDITOR_MARGIN 20
#define QUILLET_EDITOR_HEIGHT 100
#define QUILLET_EDITOR_PROPERTIES (TP_TITLE | TP_FRAME | TP_MULTILINE)

// One allocation made by AEEApplet_New; everything after head starts zero-filled.
typedef struct EntryApp {
  AEEApplet head;
  TextLog log;
  ITextCtl *textCtl;  // the open editor, one reference; NULL while none is open
  AEERect editRect;   // fixed by the start step
} EntryApp;

#endif
