#pragma once
// Access logs: one line per finished exchange, written without making a request wait for the
// disk.
//
// A line is formatted on the thread that finished the exchange and appended to that thread's
// buffer of the log (threads map onto a fixed set of buffers, each with its own short lock),
// numbered in the order lines were queued across all buffers. A writer thread, alive while any
// access log is open, moves the buffers to the file at a short interval or as soon as one
// fills; flush() and the end of the last AccessLog sharing a file do the same at once. Each
// batch puts the lines back in their queued order and is one write(2), so lines never
// interleave and reach the file in the order the exchanges finished. When the disk falls so
// far behind that a buffer reaches its bound, further lines are dropped instead of holding the
// request; when a write fails (a full disk), the lines it did not take are dropped and a torn
// last line is cut off again. Dropped lines are counted, and the count is logged as an error
// once the file takes lines again.
//
// AccessLogs naming the same path share one descriptor (rotation must see one file), and each
// keeps its own format. The file is closed when the last of them is destroyed.

#include <memory>
#include <string>

#include "appweb/runtime/internal/AccessFormat.h"
#include "appweb/runtime/internal/LogFile.h"

namespace appweb {

class AccessSink;

class AccessLog {
 public:
  // "stdout" and "stderr" name the standard streams; anew truncates the file when it opens
  // (not when it joins a file already open).
  AccessLog(std::string path, AccessFormat format, LogRotation rotation, bool anew);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Opens the file, created when missing, or joins the access log already open at that path
  // (which then takes this log's rotation). 0, or -1 with errno set. Any thread.
  int open();
  bool IsOpen() const { return sink_ != nullptr; }
  const std::string& path() const { return path_; }

  // Formats record and queues its line; nothing while the log is not open. Any thread.
  void write(const AccessRecord& record) const;
  // Writes every queued line of the file now. Any thread.
  void flush() const;

 private:
  std::string path_;
  AccessFormat format_;
  LogRotation rotation_;
  bool anew_;
  std::shared_ptr<AccessSink> sink_;
};

// The access-log step of an exchange: writes record to log, a no-op without one. Any thread.
void LogAccess(const AccessLog* log, const AccessRecord& record);
// Reopens every open access log by its path (for logrotate), after writing what was queued to
// the old file. Returns the number that could not be reopened; each is logged. Any thread.
int ReopenAccessLogs();
// Gives back what the access logs share (the list of open files) once none is open.
// REQUIRES: runs on the main thread while the runtime ends; no other thread writes access logs.
void ReleaseAccessLogs();

}  // namespace appweb
