// The frame's and the applets' records as module code lays them out, checked
// at compile time in every form: fields in the order they are written, each
// pointer at a multiple of the pointer size, so 4- and 8-byte forms agree.
#include <stddef.h>

#include "aeemodgen.h"
#include "pellmoor.h"
#include "quillet.h"

namespace {
constexpr size_t P = sizeof(void *);
// 32-bit fields that follow a pointer pack in pairs; one alone pads to the next pointer.
constexpr size_t Up(size_t n) { return (n + P - 1) / P * P; }
}  // namespace

static_assert(offsetof(AEEMod, refs) == P && offsetof(AEEMod, shell) == 2 * P &&
                  offsetof(AEEMod, createHook) == 3 * P && offsetof(AEEMod, freeHook) == 4 * P &&
                  sizeof(AEEMod) == 5 * P,
              "AEEMod: table, count, shell, create hook, free hook");

static_assert(offsetof(AEEApplet, clsID) == P && offsetof(AEEApplet, refs) == P + 4 &&
                  offsetof(AEEApplet, shell) == Up(P + 8) &&
                  offsetof(AEEApplet, module) == Up(P + 8) + P &&
                  offsetof(AEEApplet, display) == Up(P + 8) + 2 * P &&
                  offsetof(AEEApplet, handler) == Up(P + 8) + 3 * P &&
                  offsetof(AEEApplet, freeHook) == Up(P + 8) + 4 * P &&
                  sizeof(AEEApplet) == Up(P + 8) + 5 * P,
              "AEEApplet: table, class, count, shell, module, display, handler, free hook");

static_assert(offsetof(TextLog, screenWidth) == P && offsetof(TextLog, lineHeight) == P + 16 &&
                  offsetof(TextLog, buffer) == Up(P + 20) &&
                  offsetof(TextLog, capacity) == Up(P + 20) + P &&
                  offsetof(TextLog, moreBelow) == Up(P + 20) + P + 4 &&
                  sizeof(TextLog) == Up(Up(P + 20) + P + 8),
              "TextLog: display, five counts, buffer, capacity, flag");

// Each applet record: the head, then the log, then the applet's own fields.
static_assert(offsetof(EntryApp, log) == sizeof(AEEApplet) &&
                  offsetof(EntryApp, textCtl) == sizeof(AEEApplet) + sizeof(TextLog) &&
                  offsetof(EntryApp, editRect) == sizeof(AEEApplet) + sizeof(TextLog) + P &&
                  sizeof(EntryApp) == sizeof(AEEApplet) + sizeof(TextLog) + P + 8,
              "EntryApp: head, log, control, editor rectangle");
static_assert(offsetof(FetchApp, log) == sizeof(AEEApplet) &&
                  offsetof(FetchApp, web) == sizeof(AEEApplet) + sizeof(TextLog) &&
                  offsetof(FetchApp, callback) == sizeof(AEEApplet) + sizeof(TextLog) + P &&
                  offsetof(FetchApp, response) == sizeof(AEEApplet) + sizeof(TextLog) + 8 * P &&
                  sizeof(FetchApp) == sizeof(AEEApplet) + sizeof(TextLog) + 10 * P,
              "FetchApp: head, log, client, callback record, response, reader");

// The operation tables follow their records at the next pointer boundary.
static_assert(alignof(IModuleVtbl) == P && alignof(IAppletVtbl) == P,
              "operation tables are aligned as pointers");
