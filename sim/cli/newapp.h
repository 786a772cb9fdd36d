// handset new NAME [DIR]: a new applet's skeleton, ready to build against the
// installed SDK: its CMakeLists, its source (start, stop, a key, a paint), its
// app file and a scenario that checks it.
#pragma once

#include <string>

namespace sim::cli {

// Why name cannot name an applet ("" when it can): a letter, then letters,
// digits or '_', at most 32 of them, since it names the module file, the
// CMake target and the C identifiers of the source.
std::string appletNameProblem(const std::string& name);

// The class identifier the skeleton of name gets: in 0x6000-0x6FFF, from the
// name, so that two new applets rarely meet (change it in both files at will).
unsigned skeletonClass(const std::string& name);

// Writes the skeleton into dir (NAME when empty), which must not exist or be
// empty: nothing of the user's is written over. Says what it wrote, or why it
// could not, and returns the exit status.
int newApplet(const std::string& name, const std::string& dir);

}  // namespace sim::cli
