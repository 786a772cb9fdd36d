// The web client over libcurl's multi interface, its responses and body
// sources, the source utilities and their line readers.
#pragma once

namespace sim {
class Shell;
// Registers the web client (AEECLSID_WEB) and source utilities
// (AEECLSID_SOURCEUTIL) classes with the shell.
void registerWebClasses(Shell& shell);
}  // namespace sim
