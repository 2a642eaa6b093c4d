/*
 * Implements the untyped list as a vector of pointers behind a recursive mutex. Each call locks
 * for itself, and a caller can hold the same mutex through lock and unlock around several calls.
 * Returned pointers are not kept alive by the list.
 */
#include "appweb/runtime/internal/List.h"
#include "appweb/mpr.h"

MprList::MprList() : state(std::make_unique<appweb::ListState>()) {}
MprList::~MprList() = default;

MprList* mprCreateList(void) {
  return new MprList();
}

void mprDestroyList(MprList* list) {
  delete list;
}

int mprAddItem(MprList* list, cvoid* item) {
  if (!list) return MPR_ERR_BAD_ARGS;
  std::lock_guard guard(list->state->mutex);
  list->state->items.push_back(const_cast<void*>(item));
  // Another thread may shift this index by a removal unless the caller holds the lock.
  return static_cast<int>(list->state->items.size() - 1);
}

void* mprGetItem(MprList* list, int index) {
  if (!list) return nullptr;
  std::lock_guard guard(list->state->mutex);
  auto& items = list->state->items;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return nullptr;
  return items[index];
}

int mprGetListLength(MprList* list) {
  if (!list) return 0;
  std::lock_guard guard(list->state->mutex);
  return static_cast<int>(list->state->items.size());
}

int mprLookupItem(MprList* list, cvoid* item) {
  if (!list) return MPR_ERR_CANT_FIND;
  std::lock_guard guard(list->state->mutex);
  auto& items = list->state->items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == item) return static_cast<int>(i);
  }
  return MPR_ERR_CANT_FIND;
}

void* mprGetFirstItem(MprList* list) {
  return mprGetItem(list, 0);
}

void* mprGetNextItem(MprList* list, int* next) {
  if (!list || !next) return nullptr;
  std::lock_guard guard(list->state->mutex);
  // Locks a second time on the same thread, which works because the mutex is recursive. A stored
  // null looks like the end, and *next stays put.
  void* item = mprGetItem(list, *next);
  if (item) ++*next;
  return item;
}

int mprRemoveItem(MprList* list, cvoid* item) {
  if (!list) return MPR_ERR_CANT_FIND;
  std::lock_guard guard(list->state->mutex);
  auto& items = list->state->items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == item) {
      // Later items move down by one. With A, B, C and *next at 2, removing B puts C at 1, so the
      // iteration misses it.
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<int>(i);
    }
  }
  return MPR_ERR_CANT_FIND;
}

void lock(MprList* list) {
  if (list) list->state->mutex.lock();
}

void unlock(MprList* list) {
  if (list) list->state->mutex.unlock();
}
