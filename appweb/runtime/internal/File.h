#pragma once
// The state behind MprFile and the files the runtime keeps open for its callers.

#include <memory>

#include "appweb/mpr.h"
#include "appweb/runtime/internal/LogFile.h"

namespace appweb {

struct FileState {
  LogFile file;
};

// The file object of standard output or standard error (by descriptor number): lives as long
// as the process and is never closed.
MprFile* StandardFile(int fd);
// Opens path (see LogFile::open) and hands the file to the runtime, which keeps it until it
// is destroyed. Null (errno set) on failure or without a runtime. Any thread of the runtime.
MprFile* OpenKeptFile(cchar* path, int omode, int perms);

}  // namespace appweb
