// Temporary folders and registry files for the platform layer's tests.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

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

namespace internal {

inline bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Gives the calling (single-threaded) process a user namespace of its own, mapped to the same
// user and group, and makes `root` its root folder.
inline bool EnterRoot(const std::filesystem::path& root) {
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  return ::unshare(CLONE_NEWUSER) == 0 &&
         WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1\n") &&
         WriteProcFile("/proc/self/setgroups", "deny") &&
         WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1\n") &&
         ::chroot(root.c_str()) == 0 && ::chdir("/") == 0;
}

}  // namespace internal

// Runs `body` in a child process whose root folder is `root`, so that /var/lib, /opt, /proc and
// every other system folder are missing there; nothing outside the child changes. Returns what
// the child wrote to standard error followed by the text that `body` returned, or nothing when
// the system does not let the child enter a user namespace of its own.
inline std::optional<std::string> RunInRoot(const std::filesystem::path& root,
                                            const std::function<std::string()>& body) {
  constexpr int kNoNamespace = 77;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(output[0]);
    ::close(output[1]);
    return "fork failed";
  }
  if (child == 0) {
    ::dup2(output[1], STDERR_FILENO);
    if (!internal::EnterRoot(root)) ::_exit(kNoNamespace);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    }
    const bool written =
        ::write(output[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(output[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text += "\n<child ended with status " + std::to_string(status) + ">";
  }
  return text;
}

}  // namespace vx::qsa::osdep::testing
