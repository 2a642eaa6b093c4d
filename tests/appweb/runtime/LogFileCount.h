#pragma once
// Open descriptors of this process that refer to a path, read from /proc/self/fd.

#include <filesystem>
#include <system_error>

namespace appweb::test {

inline int descriptorsOf(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path wanted = fs::weakly_canonical(path, error);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == wanted) ++count;
  }
  return count;
}

}  // namespace appweb::test
