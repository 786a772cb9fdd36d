// Pellmoor's applet record and constants: the fetch applet of class 0x5017.
// The record is shared with the unit tests, which read the applet's state through it.
#ifndef PELLMOOR_H
#define PELLMOOR_H

#include "aee_web.h"
#include "aeeappgen.h"
#include "common.h"

#define PELLMOOR_CLSID 0x5017u
#define PELLMOOR_LOG_CAPACITY 0x8000u      // AECHARs, terminator included
#define PELLMOOR_CONNECT_TIMEOUT_MS 10000  // given to every web client the applet makes
#define PELLMOOR_LINE_BUFFER 1100          // bytes of the line reader's buffer
#define PELLMOOR_MESSAGE_SIZE 80           // narrow characters of the response message

// One allocation made by AEEApplet_New; everything after head starts zero-filled.
typedef struct FetchApp {
  AEEApplet head;
  TextLog log;
  IWeb *web;             // one reference; NULL while none is held
  AEECallback callback;  // the one record every wait of a fetch goes through
  IWebResp *response;    // the current fetch's response, one reference; NULL when idle
  IGetLine *lineReader;  // over the response body, one reference; NULL when idle
} FetchApp;

#endif
