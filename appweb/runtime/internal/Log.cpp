#include "appweb/runtime/internal/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "appweb/runtime/internal/File.h"
#include "appweb/runtime/internal/Runtime.h"

namespace appweb {
namespace {

// Deliberately never freed; the leak checker is told so, since it does not always see the
// static pointer of a library loaded with dlopen.
MprFile* immortal(std::unique_ptr<MprFile> file) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(file.get());
#endif
  return file.release();
}

// The standard streams outlive every runtime and every static destructor that may still log.
MprFile* standardFile(int fd) {
  static MprFile* const kStdout = immortal(makeFile("stdout", STDOUT_FILENO, O_WRONLY, 0, false));
  static MprFile* const kStderr = immortal(makeFile("stderr", STDERR_FILENO, O_WRONLY, 0, false));
  return fd == STDOUT_FILENO ? kStdout : kStderr;
}

struct LogState {
  std::mutex lock;
  MprFile* file = standardFile(STDERR_FILENO);
  std::atomic<int> level{0};
};

LogState& logState() {
  static LogState state;
  return state;
}

std::string timestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(text + length, sizeof text - length, ".%03ld%c%02ld:%02ld", now.tv_nsec / 1000000,
                sign, offset / 60, offset % 60);
  return text;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// REQUIRES: the log lock is held.
void rotate(MprFile* file) {
  FileState& state = *file->state;
  if (state.rotation.maxSize <= 0 || state.fd < 0) return;
  struct stat info {};
  if (::fstat(state.fd, &info) != 0 || info.st_size <= state.rotation.maxSize) return;
  std::string path = file->path;
  for (int i = state.rotation.backups - 1; i > 0; --i) {
    std::string from = path + "." + std::to_string(i - 1);
    std::string to = path + "." + std::to_string(i);
    ::rename(from.c_str(), to.c_str());
  }
  // Reopening truncates: without a backup made, keep appending to the only copy.
  if (state.rotation.backups > 0 && ::rename(path.c_str(), (path + ".0").c_str()) != 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return;
  ::close(state.fd);
  state.fd = fd;
}

// open(2) that never waits: opening a FIFO for writing would block until a reader comes
// (and for reading until a writer does). Writes afterwards block as usual.
int openNoWait(cchar* path, int omode, mode_t perms) {
  int fd = ::open(path, omode | O_CLOEXEC | O_NONBLOCK, perms);
  if (fd >= 0 && !(omode & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::unique_ptr<MprFile> makeFile(cchar* path, int fd, int omode, int perms, bool closeOnDestroy) {
  auto file = std::make_unique<MprFile>();
  file->path = sclone(path);
  file->state->fd = fd;
  file->state->omode = omode;
  file->state->perms = perms;
  file->state->closeOnDestroy = closeOnDestroy;
  return file;
}

int logLevel() {
  return logState().level.load(std::memory_order_relaxed);
}

void setLogLevel(int level) {
  logState().level.store(level, std::memory_order_relaxed);
}

bool logEnabled(int level) {
  return level <= logLevel();
}

void writeLog(std::string_view level, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string line = timestamp();
  line.reserve(line.size() + level.size() + message.size() + 3);
  line += ' ';
  line += level;
  line += ' ';
  // One message is one line: embedded line breaks would let text pose as further entries.
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  LogState& state = logState();
  std::lock_guard held(state.lock);
  if (!state.file || state.file->state->fd < 0) return;
  writeAll(state.file->state->fd, line);
  rotate(state.file);
}

int openErrorLog(cchar* path, bool anew, LogRotation rotation) {
  MprFile* file = nullptr;
  if (smatch(path, "stdout")) {
    file = standardFile(STDOUT_FILENO);
  } else if (smatch(path, "stderr")) {
    file = standardFile(STDERR_FILENO);
  } else {
    Runtime* runtime = Runtime::get();
    if (!runtime || !path) return MPR_ERR_BAD_STATE;
    int omode = O_WRONLY | O_APPEND | O_CREAT | (anew ? O_TRUNC : 0);
    int fd = openNoWait(path, omode, 0664);
    if (fd < 0) return MPR_ERR_CANT_OPEN;
    auto owned = makeFile(path, fd, omode, 0664, true);
    owned->state->rotation = rotation;
    file = runtime->keepFile(std::move(owned));
  }
  mprSetLogFile(file);
  return 0;
}

void resetLog() {
  LogState& state = logState();
  std::lock_guard held(state.lock);
  state.file = standardFile(STDERR_FILENO);
  state.level.store(0);
}

}  // namespace appweb

MprFile::MprFile() : path(nullptr), state(std::make_unique<appweb::FileState>()) {}

MprFile::~MprFile() {
  if (state->closeOnDestroy && state->fd >= 0) ::close(state->fd);
  mprFree(path);
}

namespace {

void logFormatted(std::string_view level, cchar* fmt, va_list args) {
  char buffer[1024];
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(buffer, sizeof buffer, fmt ? fmt : "", copy);
  va_end(copy);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof buffer) {
    appweb::writeLog(level, std::string_view(buffer, static_cast<size_t>(length)));
    return;
  }
  std::string large(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), fmt, args);
  large.pop_back();
  appweb::writeLog(level, large);
}

}  // namespace

void mprLog(int level, cchar* fmt, ...) {
  if (!appweb::logEnabled(level)) return;
  va_list args;
  va_start(args, fmt);
  logFormatted(std::to_string(level), fmt, args);
  va_end(args);
}

void mprWarn(cchar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted("warn", fmt, args);
  va_end(args);
}

void mprError(cchar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted("error", fmt, args);
  va_end(args);
}

MprFile* mprGetLogFile(void) {
  appweb::LogState& state = appweb::logState();
  std::lock_guard held(state.lock);
  return state.file;
}

void mprSetLogFile(MprFile* file) {
  appweb::LogState& state = appweb::logState();
  std::lock_guard held(state.lock);
  state.file = file;
}

MprFile* mprOpenFile(cchar* path, int omode, int perms) {
  appweb::Runtime* runtime = appweb::Runtime::get();
  if (!runtime || !path) return nullptr;
  int fd = appweb::openNoWait(path, omode, static_cast<mode_t>(perms));
  if (fd < 0) return nullptr;
  return runtime->keepFile(appweb::makeFile(path, fd, omode, perms, true));
}
