// The registry of live platform objects, so a run can name every object a
// module still holds when it unloads.
#include "core/object.h"

#include <algorithm>
#include <cstdio>
#include <map>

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

}  // namespace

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
