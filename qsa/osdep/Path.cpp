#include "qsa/osdep/Path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "qsa/Exception.h"
#include "qsa/NamedException.h"

namespace vx::qsa::osdep {
namespace {

using vx::qsa::exception::AccessDenied;
using vx::qsa::exception::InvalidArgument;
using vx::qsa::exception::ObjectAlreadyExists;
using vx::qsa::exception::Throw;

constexpr const char* kSource = "vx/qsa/osdep/path";

template <typename CharT>
vx::qsa::BasicTaskMemString<CharT> Join(const vx::qsa::BasicTaskMemString<CharT>& folder,
                                        const vx::qsa::BasicTaskMemString<CharT>& name) {
  // Testing for an empty folder here also keeps the back() call below valid. "/a" with "b" gives
  // "/a/b", and so does "/a/" with "b".
  if (IsAbsolutePath(name.Data()) || folder.IsEmpty()) return name;
  vx::qsa::BasicTaskMemString<CharT> out(folder);
  if (folder.View().back() != static_cast<CharT>(kPathSeparator)) {
    out.Append(1, static_cast<CharT>(kPathSeparator));
  }
  out.Append(name, 0, vx::qsa::BasicTaskMemString<CharT>::npos);
  return out;
}

// The path in the ANSI code page, for the system calls.
vx::qsa::TaskMemString Narrow(std::u16string_view path) {
  return vx::qsa::TaskMemString(
      vx::qsa::TaskMemWString(path.data(), static_cast<std::uint32_t>(path.size())));
}

}  // namespace

vx::qsa::TaskMemWString GetTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so EnsureTrailingBackslash never gets the empty path it would
  // reject.
  vx::qsa::TaskMemWString out((dir != nullptr && *dir != '\0') ? dir : "/tmp");
  EnsureTrailingBackslash(out);
  return out;
}

bool IsAbsolutePath(const char16_t* path) {
  return path != nullptr && path[0] == kPathSeparator;
}

bool IsAbsolutePath(const char* path) {
  return path != nullptr && path[0] == '/';
}

vx::qsa::TaskMemWString JoinPath(const vx::qsa::TaskMemWString& folder,
                                 const vx::qsa::TaskMemWString& name) {
  return Join(folder, name);
}

vx::qsa::TaskMemString JoinPath(const vx::qsa::TaskMemString& folder,
                                const vx::qsa::TaskMemString& name) {
  return Join(folder, name);
}

void EnsureTrailingBackslash(vx::qsa::TaskMemWString& path) {
  if (path.IsEmpty()) Throw(InvalidArgument(), kSource, 500);
  if (path.View().back() != kPathSeparator) path.Append(1, kPathSeparator);
}

bool DirectoryExists(const char16_t* path) {
  if (!IsAbsolutePath(path)) return false;
  const vx::qsa::TaskMemString narrow = Narrow(path);
  struct stat info {};
  // stat follows symbolic links, so a link to a folder counts as a folder. Any failure of the
  // call, such as a missing name, gives false.
  return ::stat(narrow.Data(), &info) == 0 && S_ISDIR(info.st_mode);
}

void CreateDirectoryPath(const char16_t* path) {
  if (!IsAbsolutePath(path)) Throw(InvalidArgument(), kSource, 586);
  std::u16string_view copy(path);
  // Cuts off the file name: "/a/b/f" becomes "/a/b/", and the loop visits "/a" and then "/a/b/".
  // For "/f" only "/" is left and the loop does nothing.
  copy = copy.substr(0, copy.rfind(kPathSeparator) + 1);
  // The root itself is never tested or made: prefixes end at the separators after it.
  for (std::size_t end = copy.find(kPathSeparator, 1); end != std::u16string_view::npos;
       end = copy.find(kPathSeparator, end + 1)) {
    const bool last = end + 1 == copy.size();
    const std::u16string_view prefix = copy.substr(0, last ? copy.size() : end);
    if (prefix.back() == u'.') Throw(InvalidArgument(), kSource, 667);
    // The prefix is a view into a longer path and has no terminator of its own, so it is copied
    // before its pointer is passed on.
    const vx::qsa::TaskMemWString wide(prefix.data(), static_cast<std::uint32_t>(prefix.size()));
    if (DirectoryExists(wide.Data())) continue;
    const vx::qsa::TaskMemString narrow(wide);
    if (::mkdir(narrow.Data(), 0777) == 0) continue;
    // Saved at once, since building the exception below may change errno.
    const int error = errno;
    if (error == EEXIST) Throw(ObjectAlreadyExists(), kSource, 514);
    if (error == ENOENT) Throw(AccessDenied(wide.Data()), kSource, 516);
    Throw(AccessDenied(wide.Data()), kSource, 519);
  }
}

vx::qsa::TaskMemWString GetFileNamePart(const vx::qsa::TaskMemWString& path) {
  const std::u16string_view text = path.View();
  const std::size_t separator = text.rfind(kPathSeparator);
  if (separator == std::u16string_view::npos) return path;
  // A path that ends with a separator gives an empty name.
  const std::u16string_view name = text.substr(separator + 1);
  return vx::qsa::TaskMemWString(name.data(), static_cast<std::uint32_t>(name.size()));
}

}  // namespace vx::qsa::osdep
