/*
 * Turns formatted messages into single timestamped lines and appends them to one process-wide log
 * file. mprWarn, mprError and, past the level check, mprLog share one formatter, which hands the
 * text to WriteLog; that builds the line before taking the log lock, so only the append is
 * serialised. The same lock guards switching, reopening and resetting the file, and it is not
 * recursive, so nothing that logs may run while it is held. Error lines are also copied to the
 * calling thread's innermost FailureReport.
 */
#include "appweb/runtime/internal/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "appweb/runtime/internal/File.h"

namespace appweb {
namespace {

// The lock guards both file pointers. The level is atomic instead, so a disabled mprLog returns
// without touching the lock.
struct LogState {
  std::mutex lock;
  MprFile* file = StandardFile(STDERR_FILENO);
  // The most recent non-null log file: the one a switch to another file releases.
  MprFile* last = file;
  std::atomic<int> level{0};
};

LogState& TheLogState() {
  static LogState state;
  return state;
}

// Head of this thread's stack of reports, linked through outer_. Being per thread, it needs no
// lock.
thread_local FailureReport* currentReport = nullptr;

std::string Timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // Minutes east of UTC. The sign is taken off first because division and remainder of a negative
  // value would both be negative: -12600 seconds gives -210, printed as "-03:30".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(text + length, sizeof text - length, ".%03ld%c%02ld:%02ld", now.tv_nsec / 1000000,
                sign, offset / 60, offset % 60);
  return text;
}

// REQUIRES: the log lock is held.
void Install(LogState& state, MprFile* file) {
  // Null skips this block, so `last` still names the open file, and setting that same file again
  // neither closes nor reopens it.
  if (file && file != state.last) {
    if (state.last) state.last->state->file.close();
    // A standard stream still counts as open after close(), so only a path-based file closed by an
    // earlier switch is reopened here.
    if (!file->state->file.IsOpen()) file->state->file.reopen();
    state.last = file;
  }
  state.file = file;
}

}  // namespace

int LogLevel() {
  return TheLogState().level.load(std::memory_order_relaxed);
}

void SetLogLevel(int level) {
  TheLogState().level.store(level, std::memory_order_relaxed);
}

bool LogEnabled(int level) {
  return level <= LogLevel();
}

void WriteLog(std::string_view level, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string line = Timestamp();
  // The 3 covers two spaces and the newline.
  line.reserve(line.size() + level.size() + message.size() + 3);
  line += ' ';
  line += level;
  line += ' ';
  // One message is one line: embedded line breaks would let text pose as further entries.
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // Comes before the check for a log file, so a report collects errors even while logging is
  // switched off.
  if (currentReport && level == "error") currentReport->Add(line);
  LogState& state = TheLogState();
  std::lock_guard held(state.lock);
  if (state.file) state.file->state->file.append(line);
}

// Reports must end in reverse order of creation on the thread that made them, as scoped locals do,
// since the destructor simply restores the outer one.
FailureReport::FailureReport() : outer_(currentReport) {
  currentReport = this;
}

FailureReport::~FailureReport() {
  currentReport = outer_;
}

int FailureReport::FailWith(int result) {
  MprFile* file = mprGetLogFile();
  // A switched-off log is null and matches neither stream, so the collected lines are still
  // written out.
  if (file == StandardFile(STDERR_FILENO) || file == StandardFile(STDOUT_FILENO)) return result;
  for (const std::string& line : lines_) {
    // Standard error is unbuffered and each line goes in one write, as the log's own do.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) break;
  }
  // A second call then repeats nothing.
  lines_.clear();
  return result;
}

int OpenErrorLog(cchar* path, bool anew, LogRotation rotation) {
  MprFile* file = nullptr;
  if (smatch(path, "stdout")) {
    file = StandardFile(STDOUT_FILENO);
  } else if (smatch(path, "stderr")) {
    file = StandardFile(STDERR_FILENO);
  } else {
    int omode = O_WRONLY | O_APPEND | O_CREAT | (anew ? O_TRUNC : 0);
    file = OpenKeptFile(path, omode, 0664);
    if (!file) return MPR_ERR_CANT_OPEN;
    // Set before the file is installed, while no other thread can be logging to it.
    file->state->file.SetRotation(rotation);
  }
  mprSetLogFile(file);
  return 0;
}

int ReopenErrorLog() {
  LogState& state = TheLogState();
  std::string path;
  int error = 0;
  {
    std::lock_guard held(state.lock);
    MprFile* file = state.file ? state.file : state.last;
    if (!file || file->state->file.reopen() == 0) return 0;
    error = errno;
    // Copied under the lock because the message below is written after releasing it: mprError
    // takes the same lock and would deadlock.
    path = file->state->file.path();
  }
  mprError("Cannot reopen the log file \"%s\": %s", path.c_str(), std::strerror(error));
  // Logging may have changed errno, so the reopen error is put back for the caller.
  errno = error;
  return -1;
}

// Drops both pointers to the current file without closing it, so the log no longer refers to a
// file the runtime is about to destroy.
void ResetLog() {
  LogState& state = TheLogState();
  std::lock_guard held(state.lock);
  state.file = StandardFile(STDERR_FILENO);
  state.last = state.file;
  state.level.store(0);
}

}  // namespace appweb

namespace {

void LogFormatted(std::string_view level, cchar* fmt, va_list args) {
  char buffer[1024];
  va_list copy;
  // The first vsnprintf consumes its argument list, so it gets the copy and `args` stays fresh for
  // a second pass.
  va_copy(copy, args);
  int length = std::vsnprintf(buffer, sizeof buffer, fmt ? fmt : "", copy);
  va_end(copy);
  if (length < 0) return;
  // The length excludes the terminator: 1023 characters still fit, 1024 take the heap path. A null
  // fmt gives length 0 and ends here, so the second pass never sees it.
  if (static_cast<size_t>(length) < sizeof buffer) {
    appweb::WriteLog(level, std::string_view(buffer, static_cast<size_t>(length)));
    return;
  }
  std::string large(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), fmt, args);
  // Removes the terminator that vsnprintf needed room for.
  large.pop_back();
  appweb::WriteLog(level, large);
}

}  // namespace

void mprLog(int level, cchar* fmt, ...) {
  if (!appweb::LogEnabled(level)) return;
  va_list args;
  va_start(args, fmt);
  LogFormatted(std::to_string(level), fmt, args);
  va_end(args);
}

void mprWarn(cchar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogFormatted("warn", fmt, args);
  va_end(args);
}

void mprError(cchar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogFormatted("error", fmt, args);
  va_end(args);
}

MprFile* mprGetLogFile(void) {
  appweb::LogState& state = appweb::TheLogState();
  std::lock_guard held(state.lock);
  return state.file;
}

void mprSetLogFile(MprFile* file) {
  appweb::LogState& state = appweb::TheLogState();
  std::lock_guard held(state.lock);
  appweb::Install(state, file);
}
