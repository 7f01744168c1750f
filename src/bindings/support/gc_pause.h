// Holds the host's cyclic garbage collector off while a large answer is
// built. Building tens of thousands of dicts and lists triggers a young
// collection every few hundred of them, and each walks every container made
// so far: that can double the cost of handing out a big record list. The
// objects built here hold only each other and plain values, so nothing is
// left for the collector to find; it runs again at its next trigger.
#pragma once

#include <Python.h>

namespace quarrin::bind {

class GcPause {
 public:
  // REQUIRES: the GIL is held.
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

}  // namespace quarrin::bind
