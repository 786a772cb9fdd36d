// The registry of live platform objects, so a run can name every object a
// module still holds when it unloads.
#include "core/object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "aee_web.h"
#include "core/faults.h"

namespace sim {

namespace {

struct ObjectRegistry {
  std::map<const Object*, uint64_t> live;  // object -> creation order; O(log n) per change
  uint64_t order = 0;
};

ObjectRegistry& objectRegistry() {
  static ObjectRegistry* registry = new ObjectRegistry;  // outlives objects freed during exit
  return *registry;
}

// Released slots wait here until the module that saw them is unloaded.
std::vector<RecordSlot*>& retiredSlots() {
  static auto* slots = new std::vector<RecordSlot*>;  // outlives objects freed during exit
  return *slots;
}

// Each interface's operations in table order: a call through a released
// object is named by its entry's place.
struct IfaceOps {
  const char* iface;
  std::vector<const char*> ops;
};
const std::vector<IfaceOps>& ifaceOps() {
  static const auto* table = new std::vector<IfaceOps>{
      {"IShell", {"AddRef", "Release", "CreateInstance", "GetDeviceInfo"}},
      {"IDisplay",
       {"AddRef", "Release", "GetFontMetrics", "MeasureTextEx", "DrawText", "DrawRect",
        "UpdateEx"}},
      {"ITextCtl",
       {"AddRef", "Release", "HandleEvent", "SetMaxSize", "SetRect", "SetTitle", "SetText",
        "SetProperties", "SetActive", "GetTextPtr"}},
      {"ISource", {"AddRef", "Release", "Read", "Readable"}},
      {"IGetLine", {"AddRef", "Release", "GetLine", "Peekable", "Readable"}},
      {"ISourceUtil", {"AddRef", "Release", "GetLineFromSource"}},
      {"IWebResp", {"AddRef", "Release", "GetInfo"}},
      {"IWeb", {"AddRef", "Release", "AddOpt", "GetResponse"}},
  };
  return *table;
}

// The failure an operation reports, so a module that checks sees one and
// none waits for a callback that will never come.
int64_t failureCode(const char* iface, const char* op) {
  if (std::strcmp(op, "Read") == 0 && std::strcmp(iface, "ISource") == 0) return ISOURCE_ERROR;
  if (std::strcmp(op, "GetLine") == 0) return IGETLINE_ERROR;
  return EFAILED;
}

}  // namespace

RecordSlot* recordSlot(const void* vtbl, void* self) { return new RecordSlot{vtbl, self, nullptr}; }

void retireRecordSlot(RecordSlot* slot, const char* iface) {
  slot->self = nullptr;
  slot->iface = iface;
  retiredSlots().push_back(slot);
}

void dropRetiredRecords() {
  for (RecordSlot* slot : retiredSlots()) delete slot;
  retiredSlots().clear();
}

int64_t releasedCall(const void* p, const char* op) {
  const auto* slot = static_cast<const RecordSlot*>(p);
  const char* iface = slot->iface != nullptr ? slot->iface : "object";
  ModuleFaults::note(std::string("objects: ") + iface + " " + op +
                     " called on an object already released; refused");
  return failureCode(iface, op);
}

int64_t releasedCall(const void* p, const void* entry) {
  const auto* slot = static_cast<const RecordSlot*>(p);
  const char* op = "an operation";
  for (const IfaceOps& known : ifaceOps()) {
    if (slot->iface == nullptr || std::strcmp(known.iface, slot->iface) != 0) continue;
    const auto* entries = static_cast<const void* const*>(slot->pvt);
    for (size_t i = 0; i < known.ops.size(); ++i)
      if (entries[i] == entry) op = known.ops[i];
  }
  return releasedCall(p, op);
}

Object::Object(const char* iface) : iface_(iface) {
  ObjectRegistry& r = objectRegistry();
  r.live.emplace(this, ++r.order);
}

Object::~Object() { objectRegistry().live.erase(this); }

uint32_t Object::release() {
  if (refs_ == 0) {
    // Only reachable while a destructor runs; deleting again would be a double free.
    std::fprintf(stderr, "objects: Release of %s with no reference left\n", iface_);
    return 0;
  }
  if (--refs_ == 0) {
    delete this;
    return 0;
  }
  return refs_;
}

void Object::withdrawAll() {
  // A withdraw may release other objects (a response its request): the list
  // is taken first and each entry checked again before it is used.
  const ObjectRegistry& r = objectRegistry();
  std::vector<std::pair<uint64_t, Object*>> sorted;
  for (const auto& [object, order] : r.live) sorted.push_back({order, const_cast<Object*>(object)});
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [order, object] : sorted) {
    auto it = r.live.find(object);
    if (it != r.live.end() && it->second == order) object->withdraw();
  }
}

size_t Object::releaseAllFrom(uint64_t order) {
  const ObjectRegistry& r = objectRegistry();
  std::vector<std::pair<uint64_t, Object*>> sorted;
  for (const auto& [object, made] : r.live)
    if (made >= order) sorted.push_back({made, const_cast<Object*>(object)});
  std::sort(sorted.rbegin(), sorted.rend());
  size_t gone = 0;
  for (const auto& [made, object] : sorted) {
    // Each release may free others (what this one holds): looked up each time.
    auto live = [&, made = made, object = object] {
      auto it = r.live.find(object);
      return it != r.live.end() && it->second == made;
    };
    if (!live()) continue;
    while (live() && object->refs() > 0) object->release();
    if (!live()) ++gone;
  }
  return gone;
}

std::vector<Object::Live> Object::live() {
  const ObjectRegistry& r = objectRegistry();
  std::vector<std::pair<uint64_t, const Object*>> sorted;
  sorted.reserve(r.live.size());
  for (const auto& [object, order] : r.live) sorted.push_back({order, object});
  std::sort(sorted.begin(), sorted.end());
  std::vector<Live> out;
  out.reserve(sorted.size());
  for (const auto& [order, object] : sorted)
    out.push_back({object->iface(), object->refs(), order});
  return out;
}

uint64_t Object::made() { return objectRegistry().order; }

}  // namespace sim
