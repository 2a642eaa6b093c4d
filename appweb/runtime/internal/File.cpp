#include "appweb/runtime/internal/File.h"

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "appweb/runtime/internal/Runtime.h"

namespace appweb {
namespace {

// Deliberately never freed; the leak checker is told so, since it does not always see the
// static pointer of a library loaded with dlopen.
MprFile* Immortal(int fd, cchar* name) {
  auto* file = new MprFile();
  file->path = sclone(name);
  file->state->file = LogFile::StandardStream(fd, name);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(file);
#endif
  return file;
}

}  // namespace

MprFile* StandardFile(int fd) {
  // The standard streams outlive every runtime and every static destructor that may still log.
  static MprFile* const kStdout = Immortal(STDOUT_FILENO, "stdout");
  static MprFile* const kStderr = Immortal(STDERR_FILENO, "stderr");
  return fd == STDOUT_FILENO ? kStdout : kStderr;
}

MprFile* OpenKeptFile(cchar* path, int omode, int perms) {
  Runtime* runtime = Runtime::get();
  if (!runtime || !path) return nullptr;
  auto file = std::make_unique<MprFile>();
  if (file->state->file.open(path, omode, perms) < 0) return nullptr;
  file->path = sclone(path);
  return runtime->KeepFile(std::move(file));
}

}  // namespace appweb

MprFile::MprFile() : path(nullptr), state(std::make_unique<appweb::FileState>()) {}

MprFile::~MprFile() {
  mprFree(path);
}

MprFile* mprOpenFile(cchar* path, int omode, int perms) {
  return appweb::OpenKeptFile(path, omode, perms);
}
