#pragma once
// Typed access to the engine's lists, which hold untyped items and may be absent.

#include "appweb/mpr.h"

namespace vx::webserver::internal {

template <class T>
T* FirstItem(MprList* list) {
  return list ? static_cast<T*>(mprGetFirstItem(list)) : nullptr;
}

// Calls visit(item) for each item in order until it returns true; returns that item or null.
template <class T, class Visit>
T* FindItem(MprList* list, Visit visit) {
  if (!list) return nullptr;
  int next = 0;
  while (void* item = mprGetNextItem(list, &next)) {
    if (visit(static_cast<T*>(item))) return static_cast<T*>(item);
  }
  return nullptr;
}

}  // namespace vx::webserver::internal
