#pragma once
// MprText: owns a string made by the engine (sclone, sjoin, mprGetPathDir) and releases it with
// mprFree.

#include <memory>

#include "appweb/mpr.h"

namespace vx::webserver::internal {

struct MprFreeDeleter {
  void operator()(char* text) const { mprFree(text); }
};

using MprText = std::unique_ptr<char, MprFreeDeleter>;

}  // namespace vx::webserver::internal
