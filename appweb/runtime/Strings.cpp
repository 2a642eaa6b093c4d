/*
 * Implements the runtime's C string helpers. The functions that return a new string allocate it
 * through CopyOf with malloc, which is why mprFree releases it with free, and they return null
 * when that allocation fails.
 */
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appweb/mpr.h"

namespace {

char* CopyOf(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

char* sclone(cchar* str) {
  return str ? CopyOf(str, std::strlen(str)) : CopyOf("", 0);
}

char* sjoin(cchar* first, ...) {
  std::string joined;
  va_list args;
  va_start(args, first);
  // The first null ends the list, so a null in the middle drops every text after it, and a null
  // first argument yields "".
  for (cchar* part = first; part; part = va_arg(args, cchar*)) joined += part;
  va_end(args);
  return CopyOf(joined.data(), joined.size());
}

ssize slen(cchar* str) {
  return str ? static_cast<ssize>(std::strlen(str)) : 0;
}

bool smatch(cchar* a, cchar* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

ssize sncopy(char* dest, ssize destMax, cchar* src, ssize len) {
  if (!dest || destMax <= 0) return MPR_ERR_BAD_ARGS;
  // With a length given, src need not be terminated within it: never look further.
  ssize count = len < 0 ? slen(src) : (src ? static_cast<ssize>(strnlen(src, len)) : 0);
  // The terminator needs a byte too: with destMax 4, "abc" fits and "abcd" does not.
  if (count >= destMax) {
    dest[0] = '\0';
    return MPR_ERR_WONT_FIT;
  }
  if (count > 0) std::memcpy(dest, src, static_cast<size_t>(count));
  dest[count] = '\0';
  return count;
}

char* mprGetPathDir(cchar* path) {
  if (!path) return nullptr;
  std::string_view text(path);
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  // Trailing slashes are already gone, so "/a/b//" is searched as "/a/b" and gives "/a". An empty
  // path has no slash and gives ".".
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return sclone(".");
  if (slash == 0) return sclone("/");
  std::string_view dir = text.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return CopyOf(dir.data(), dir.size());
}

void mprFree(void* ptr) {
  std::free(ptr);
}
