#include "appweb/http/internal/handlers/FileCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "appweb/http/internal/exchange/Response.h"
#include "appweb/http/internal/handlers/ReadFile.h"

namespace appweb::http {
namespace {

bool IsSmallRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size <= FileCache::kMaxFileSize;
}

}  // namespace

FileCache::Found FileCache::Find(const std::string& path, struct stat& st) {
  Slot& slot = slots_[std::hash<std::string>{}(path) % kSlots];
  if (moment_ != 0 && slot.kept && slot.seenIn == moment_ && slot.path == path) {
    st = slot.st;
    return {&slot.content, 0};
  }
  if (::stat(path.c_str(), &st) != 0) return {nullptr, errno};
  if (!IsSmallRegularFile(st)) return {};
  if (!(slot.kept && SameFile(slot.st, st) && slot.path == path) && !Load(slot, path, st)) {
    return {};
  }
  slot.seenIn = moment_;
  return {&slot.content, 0};
}

bool FileCache::Load(Slot& slot, const std::string& path, struct stat& st) {
  // Taken before reading: a change after this moment gets a later change time.
  auto started = std::chrono::system_clock::now().time_since_epoch();
  slot.kept = false;
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !IsSmallRegularFile(opened)) {
    return false;
  }
  slot.content.resize(static_cast<size_t>(opened.st_size));
  if (!ReadAll(fd.get(), slot.content.data(), slot.content.size())) return false;
  ++reads_;
  slot.path = path;
  slot.st = opened;
  slot.kept = ChangeTime(opened) + settle_ < started;
  st = opened;
  return true;
}

FileCache& FileCache::ForThisThread() {
  thread_local FileCache cache;
  return cache;
}

}  // namespace appweb::http
