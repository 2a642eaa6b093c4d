// Temporary folders and registry files for the platform layer's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vx::qsa::osdep::testing {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "osdep_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Points VX_REGISTRY at a file of its own for the life of the object.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(const TempDir& dir) : file_(dir / "registry.reg") {
    const char* old = std::getenv("VX_REGISTRY");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ::setenv("VX_REGISTRY", file_.c_str(), 1);
  }
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
  ~ScopedRegistry() {
    if (had_old_) {
      ::setenv("VX_REGISTRY", old_.c_str(), 1);
    } else {
      ::unsetenv("VX_REGISTRY");
    }
  }

  // Writes the header and then `body` as the whole registry.
  void Write(const std::string& body) const {
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << body;
  }
  void WriteRaw(const std::string& bytes) const {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
  }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::string old_;
  bool had_old_ = false;
};

}  // namespace vx::qsa::osdep::testing
