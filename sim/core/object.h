// Simulator objects handed to modules: a platform record (its first field points
// to the operation table) in front of a reference-counted C++ object.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/trace.h"

namespace sim {

// Reference count and bookkeeping shared by every platform object. Objects are
// made with new and delete themselves when the last reference goes; every live
// object is listed so a run can report objects a module never released.
class Object {
 public:
  explicit Object(const char* iface);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint32_t addRef() { return ++refs_; }
  uint32_t release();
  uint32_t refs() const { return refs_; }
  const char* iface() const { return iface_; }

  // The module that holds this object is going away without releasing it: no
  // handler or callback of the module may run from it again, and any transfer
  // it runs stops. The object stays (and is reported); it is never used again.
  virtual void withdraw() {}
  // withdraw() on every live object, oldest first.
  static void withdrawAll();
  // Releases every object made at or after order (from made() + 1 at a load)
  // until it goes, newest first, so that what one holds goes with it: a
  // crashed module can release nothing itself. Returns how many went.
  static size_t releaseAllFrom(uint64_t order);

  // Every object alive now, oldest first (names, counts, and the order in
  // which they were made, from 1).
  struct Live {
    std::string iface;
    uint32_t refs;
    uint64_t order;
  };
  static std::vector<Live> live();
  // How many objects were made so far: the order of the one made last.
  static uint64_t made();

 private:
  const char* iface_;
  uint32_t refs_ = 1;
};

// What a module's pointer to an object points at. It lives apart from the
// object: when the object goes, the slot stays (self cleared) until the module
// is unloaded, so a call through a released object is reported rather than
// run on freed memory. A slot costs 24 bytes per released object until then.
struct RecordSlot {
  const void* pvt;
  void* self;         // nullptr once the object is gone
  const char* iface;  // set when the object goes
};
RecordSlot* recordSlot(const void* vtbl, void* self);
void retireRecordSlot(RecordSlot* slot, const char* iface);
// Frees the slots of objects gone since the last call; only once no module
// that saw them is loaded.
void dropRetiredRecords();
// A call through a released object: reported with the interface and the
// operation (found by the entry's place in the table); the result the entry
// gives instead.
int64_t releasedCall(const void* p, const void* entry);
int64_t releasedCall(const void* p, const char* op);

// The record a module sees. Iface is the platform's struct { const Vtbl* pvt; }.
template <class Iface, class Impl>
class Record {
 public:
  using Vtbl = std::remove_const_t<std::remove_pointer_t<decltype(Iface::pvt)>>;
  Record(const Vtbl* vtbl, Impl* self) : rec_(recordSlot(vtbl, self)) {}
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  Iface* get() { return reinterpret_cast<Iface*>(rec_); }
  // nullptr once the object is gone.
  static Impl* self(Iface* p) { return static_cast<Impl*>(reinterpret_cast<RecordSlot*>(p)->self); }

 private:
  RecordSlot* rec_;
};

// What an entry of a released object gives back: no pointer, nothing counted,
// and the failure code the operation has.
template <class R>
R releasedResult(int64_t code) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else if constexpr (std::is_unsigned_v<R>)
    return R{};
  else
    return static_cast<R>(code);
}

// Static thunk for a member function: Thunk<&Impl::op>::call is an entry of the
// operation table, taking the platform record first. Impl names its record
// type as Impl::Rec (a Record<Iface, Impl>).
template <auto Method>
struct Thunk;
template <class Impl, class R, class... A, R (Impl::*M)(A...)>
struct Thunk<M> {
  template <class Iface>
  static R call(Iface* p, A... a) {
    Impl* self = Impl::Rec::self(p);
    if (self == nullptr)
      return releasedResult<R>(releasedCall(p, reinterpret_cast<const void*>(&call<Iface>)));
    return (self->*M)(a...);
  }
};

// AddRef and Release entries for any Impl derived from Object.
template <class Impl, class Iface>
uint32_t addRefThunk(Iface* p) {
  Impl* self = Impl::Rec::self(p);
  if (self == nullptr) return releasedResult<uint32_t>(releasedCall(p, "AddRef"));
  return self->addRef();
}
template <class Impl, class Iface>
uint32_t releaseThunk(Iface* p) {
  Impl* self = Impl::Rec::self(p);
  if (self == nullptr) return releasedResult<uint32_t>(releasedCall(p, "Release"));
  return self->release();
}

// The interface name the traced entries write: an Object's own. An Impl that
// is no Object (the shell) declares an overload beside itself.
inline const char* traceIfaceName(const Object& o) { return o.iface(); }

// AddRef and Release entries that also trace the call, for the objects
// modules hold. The name is taken before the call: at zero the object is gone
// when release() returns, so nothing of it is touched afterwards.
template <class Impl, class Iface>
uint32_t tracedAddRefThunk(Iface* p) {
  Impl* self = Impl::Rec::self(p);
  if (self == nullptr) return releasedResult<uint32_t>(releasedCall(p, "AddRef"));
  TraceCall t(traceIfaceName(*self), "AddRef");
  const uint32_t n = self->addRef();
  t.result(n);
  return n;
}
template <class Impl, class Iface>
uint32_t tracedReleaseThunk(Iface* p) {
  Impl* self = Impl::Rec::self(p);
  if (self == nullptr) return releasedResult<uint32_t>(releasedCall(p, "Release"));
  TraceCall t(traceIfaceName(*self), "Release");
  const uint32_t n = self->release();
  t.result(n);
  return n;
}

template <class Iface, class Impl>
Record<Iface, Impl>::~Record() {
  retireRecordSlot(rec_, traceIfaceName(*static_cast<Impl*>(rec_->self)));
}

}  // namespace sim
