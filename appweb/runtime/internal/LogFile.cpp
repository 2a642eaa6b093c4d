/*
 * Owns one descriptor and the path, flags and permissions needed to open it again. Borrowed
 * standard streams pass through the same calls, but closing, reopening, cutting and rotating leave
 * them alone. Reopening and rotation open the new descriptor before closing the old one, so a
 * failed open leaves the log writable.
 */
#include "appweb/runtime/internal/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace appweb {
namespace {

constexpr int kDefaultPerms = 0664;

// open(2) that never waits: opening a FIFO for writing would block until a reader comes
// (and for reading until a writer does). Writes afterwards block as usual.
int OpenNoWait(const std::string& path, int omode, int perms) {
  int fd = ::open(path.c_str(), omode | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(perms));
  // The flag is cleared once the open succeeds; otherwise a write to a full pipe would fail with
  // EAGAIN instead of blocking.
  if (fd >= 0 && !(omode & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

LogFile LogFile::StandardStream(int fd, std::string name) {
  LogFile file;
  file.path_ = std::move(name);
  file.fd_ = fd;
  file.omode_ = O_WRONLY;
  file.borrowed_ = true;
  return file;
}

LogFile::~LogFile() {
  close();
}

// The source is left with -1, so its destructor cannot close the descriptor that now belongs here.
LogFile::LogFile(LogFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      omode_(other.omode_),
      perms_(other.perms_),
      borrowed_(other.borrowed_),
      rotation_(other.rotation_) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then keep -1.
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    omode_ = other.omode_;
    perms_ = other.perms_;
    borrowed_ = other.borrowed_;
    rotation_ = other.rotation_;
  }
  return *this;
}

int LogFile::open(std::string path, int omode, int perms) {
  close();
  int fd = OpenNoWait(path, omode, perms);
  if (fd < 0) return -1;
  // Path, flags and permissions are stored only after success, so reopen() never uses values from
  // a failed open.
  path_ = std::move(path);
  fd_ = fd;
  omode_ = omode;
  perms_ = perms;
  borrowed_ = false;
  return 0;
}

int LogFile::reopen() {
  if (borrowed_) return 0;
  // The file may have been moved away by logrotate: make it anew, never truncate it.
  int omode = (omode_ & ~O_TRUNC) | O_APPEND | O_CREAT;
  int fd = OpenNoWait(path_, omode, perms_ ? perms_ : kDefaultPerms);
  if (fd < 0) return -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return 0;
}

void LogFile::close() {
  if (fd_ >= 0 && !borrowed_) ::close(fd_);
  // A borrowed stream keeps its descriptor and goes on reporting itself as open.
  if (!borrowed_) fd_ = -1;
}

bool LogFile::append(std::string_view data) {
  if (fd_ < 0) return false;
  while (!data.empty()) {
    ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      // A signal arrived before any byte was written, so the same data is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  // Runs only after all the data is written, so one record is never split across two files.
  RotateIfDue();
  return true;
}

ssize_t LogFile::WriteSome(std::string_view data) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return ::write(fd_, data.data(), data.size());
}

bool LogFile::CutTail(uint64_t bytes) {
  struct stat info {};
  // A size below `bytes` means the tail is not all there, and subtracting would go negative.
  // Cutting 40 bytes from a 1000-byte file leaves 960.
  if (fd_ < 0 || borrowed_ || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) < bytes) {
    return false;
  }
  return ::ftruncate(fd_, info.st_size - static_cast<off_t>(bytes)) == 0;
}

void LogFile::RotateIfDue() {
  if (rotation_.maxSize <= 0 || fd_ < 0 || borrowed_) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size <= rotation_.maxSize) return;
  // Works from the oldest down so no backup is overwritten before it has moved: with 3 backups, .1
  // becomes .2 (replacing it), then .0 becomes .1, which frees .0 for the current file.
  for (int i = rotation_.backups - 1; i > 0; --i) {
    std::string from = path_ + "." + std::to_string(i - 1);
    std::string to = path_ + "." + std::to_string(i);
    ::rename(from.c_str(), to.c_str());
  }
  // Reopening truncates: without a backup made, keep appending to the only copy.
  if (rotation_.backups > 0 && ::rename(path_.c_str(), (path_ + ".0").c_str()) != 0) return;
  // After the rename this creates a fresh file; with no backups configured it empties the existing
  // one in place.
  int fd =
      OpenNoWait(path_, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, perms_ ? perms_ : kDefaultPerms);
  if (fd < 0) return;
  ::close(fd_);
  fd_ = fd;
}

}  // namespace appweb
