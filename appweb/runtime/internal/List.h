#pragma once
// The state behind MprList: its items and its recursive lock.

#include <mutex>
#include <vector>

namespace appweb {

struct ListState {
  std::recursive_mutex mutex;
  std::vector<void*> items;
};

}  // namespace appweb
