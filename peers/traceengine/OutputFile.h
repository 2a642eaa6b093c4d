// Opening the engine's output file.
#pragma once

#include <cstdio>
#include <string>

namespace vx::traceengine::engine {

// Opens `path` for appending, creating a missing file. Never waits: a FIFO without a reader
// fails (ENXIO) instead of blocking the caller. Returns null with `error` set to the errno
// value on failure.
std::FILE* OpenOutputFile(const std::string& path, int& error);

}  // namespace vx::traceengine::engine
