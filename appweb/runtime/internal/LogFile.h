#pragma once
// A descriptor that log lines are appended to: whole chunks in one write(2), rotation by size
// with numbered backups, and reopening by path for logrotate. Shared by the error log and the
// access logs.
//
// Not thread-safe: the owner serialises every call (the log lock, an access log's file lock).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "appweb/mpr.h"

namespace appweb {

// When maxSize > 0 and the file grows past it, the file is renamed to "<path>.0" (older ones
// shift up to "<path>.<backups-1>") and reopened empty.
struct LogRotation {
  int64 maxSize = 0;
  int backups = 0;
};

class LogFile {
 public:
  LogFile() = default;
  // A standard stream: written to, never closed, rotated or reopened.
  static LogFile StandardStream(int fd, std::string name);
  ~LogFile();
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens path with open(2) flags omode and permissions perms, without waiting for the reader
  // of a FIFO. 0, or -1 with errno set (the file stays closed).
  int open(std::string path, int omode, int perms);
  // Opens the path again (created when missing, appended to) and puts the new descriptor in
  // place of the old one, which it closes. 0, or -1 with errno set and the old descriptor kept.
  int reopen();
  // Closes the descriptor; reopen() opens the path again.
  void close();
  // Writes all of data (retrying short writes), then rotates when the file has grown past its
  // limit. False when the write failed.
  bool append(std::string_view data);
  // One write(2) of data: the bytes written (possibly fewer), or -1 with errno set. Does not
  // rotate: the caller calls RotateIfDue once its record is complete.
  ssize_t WriteSome(std::string_view data);
  // Removes the last `bytes` bytes of the file (what a failed write left of a record). False
  // for what is not a regular file of our own (a FIFO, a standard stream) or when it fails.
  bool CutTail(uint64_t bytes);
  // Renames the file away and starts a new one when it has grown past its limit.
  void RotateIfDue();

  void SetRotation(LogRotation rotation) { rotation_ = rotation; }
  bool IsOpen() const { return fd_ >= 0; }
  bool IsStandardStream() const { return borrowed_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int omode() const { return omode_; }
  int perms() const { return perms_; }

 private:
  std::string path_;
  int fd_ = -1;
  int omode_ = 0;
  int perms_ = 0;
  bool borrowed_ = false;
  LogRotation rotation_;
};

}  // namespace appweb
