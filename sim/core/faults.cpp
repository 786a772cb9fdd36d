// The list of module faults the unload report names.
#include "core/faults.h"

#include <cstdio>

#include "core/heap.h"

namespace sim {

namespace {

// A module in a loop can fault without end: past this many only the count
// grows, so the list costs bounded memory.
constexpr size_t kFaultsKept = 1000;

struct FaultList {
  std::vector<std::string> lines;
  size_t dropped = 0;
};

FaultList& faultList() {
  static FaultList* list = new FaultList;  // outlives objects released during exit
  return *list;
}

}  // namespace

void ModuleFaults::note(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  FaultList& f = faultList();
  if (f.lines.size() < kFaultsKept)
    f.lines.push_back(line);
  else
    ++f.dropped;
}

std::vector<std::string> ModuleFaults::all() {
  const FaultList& f = faultList();
  std::vector<std::string> out = f.lines;
  if (f.dropped != 0) out.push_back("faults: " + std::to_string(f.dropped) + " more not listed");
  return out;
}

void ModuleFaults::clear() {
  faultList().lines.clear();
  faultList().dropped = 0;
}

namespace {

// Out of the way of the calls that fit: their path keeps no strings to build.
[[gnu::cold, gnu::noinline]] void sayHeld(const char* op, size_t stated, size_t room) {
  ModuleFaults::note(std::string(op) + " told of " + std::to_string(stated) +
                     " bytes at a block with room for " + std::to_string(room) +
                     "; held to the block");
}

}  // namespace

size_t roomForWrite(const void* dst, size_t stated, const char* op) {
  size_t room = 0;
  if (!Heap::instance().room(dst, &room) || room >= stated) return stated;
  sayHeld(op, stated, room);
  return room;
}

}  // namespace sim
