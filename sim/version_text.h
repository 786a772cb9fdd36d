// The line handset --version prints. Defined in version.cpp alone, beside the
// generated version header, so a new commit recompiles that one file.
#pragma once

// "handset VERSION (commit HASH)".
const char* handsetVersionText();
