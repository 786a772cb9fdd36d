// The version and commit handset --version prints. Kept apart from main.cpp so
// that a new commit recompiles only this file.
#include "version.h"  // generated

#include "version_text.h"

const char* handsetVersionText() {
  return "handset " HANDSET_VERSION " (commit " HANDSET_COMMIT ")";
}
