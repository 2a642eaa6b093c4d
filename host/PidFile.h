#pragma once
// The pid file of a running webhost: what logrotate and init scripts outside systemd signal.
//
// PidFile::Write puts the process id in place once every server listens, so a reader that finds
// the file finds a process ready for SIGUSR1 or SIGHUP; the destructor removes it at exit.

#include <optional>
#include <string>
#include <utility>

namespace webhost {

class PidFile {
 public:
  // Writes this process's id and a newline to `path` through a file beside it that is renamed
  // into place, so a reader never sees half a number. Nothing, with the failed call and its
  // error on `error`, when that fails.
  static std::optional<PidFile> Write(const std::string& path, std::string* error);

  PidFile(PidFile&& other) noexcept;
  PidFile& operator=(PidFile&&) = delete;
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;
  // Removes the file, unless another process has put its own id there meanwhile.
  ~PidFile();

  const std::string& path() const { return path_; }

 private:
  explicit PidFile(std::string path) : path_(std::move(path)) {}

  std::string path_;  // empty once moved from
};

}  // namespace webhost
