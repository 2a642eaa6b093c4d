#pragma once
// The state behind MprFile: the descriptor, how it was opened, and the rotation of log files.

#include "appweb/runtime/internal/Log.h"

namespace appweb {

struct FileState {
  int fd = -1;
  int omode = 0;
  int perms = 0;
  // Standard streams are never closed.
  bool closeOnDestroy = true;
  LogRotation rotation;
};

// A file for an open descriptor.
std::unique_ptr<MprFile> makeFile(cchar* path, int fd, int omode, int perms, bool closeOnDestroy);

}  // namespace appweb
