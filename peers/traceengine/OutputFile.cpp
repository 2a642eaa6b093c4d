#include "peers/traceengine/OutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vx::traceengine::engine {

std::FILE* OpenOutputFile(const std::string& path, int& error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  // Non-blocking was only for the open; writes to a slow reader may wait on the writer thread.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    error = errno;
    ::close(fd);
  }
  return file;
}

}  // namespace vx::traceengine::engine
