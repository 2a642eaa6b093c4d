#include "host/PidFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace webhost {
namespace {

std::string OwnPidLine() {
  return std::to_string(::getpid()) + "\n";
}

std::string SystemError(const char* call, const std::string& path, int number) {
  return std::string(call) + " " + path + ": " + std::strerror(number) + " (errno " +
         std::to_string(number) + ")";
}

}  // namespace

std::optional<PidFile> PidFile::Write(const std::string& path, std::string* error) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = SystemError("open", temporary, errno);
    return std::nullopt;
  }
  const std::string line = OwnPidLine();
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    *error = SystemError("write", temporary, written ? errno : writeError);
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = SystemError("rename", path, errno);
    ::unlink(temporary.c_str());
    return std::nullopt;
  }
  return PidFile(path);
}

PidFile::PidFile(PidFile&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

PidFile::~PidFile() {
  if (path_.empty()) return;
  // A second webhost started with the same path owns the file now; leave it to that one.
  std::ifstream in(path_);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content == OwnPidLine()) ::unlink(path_.c_str());
}

}  // namespace webhost
