#pragma once
// What the configuration fuzz targets share: a scratch folder per process that serves as the
// server home, and a fresh runtime that parses each input.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "appweb/appweb.h"

namespace appweb::fuzz {

// A folder under the temporary directory, removed when the process exits normally (after a
// crash it stays, with the files of the input that crashed).
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "appweb-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) ::abort();
    path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes the file at `path` hold exactly `text`.
inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The fuzzer must not create files wherever a mutated path points: ErrorLog and AccessLog are
// accepted and ignored here (their own parsing is covered by the unit tests).
inline int ignoreDirective(MaState*, cchar*, cchar*) {
  return 0;
}

// Configures a server of a new runtime from `file` with `home` as its home; a parse that
// succeeds hands the server to `parsed` before the runtime is destroyed.
inline void configureFresh(const std::filesystem::path& file, const std::filesystem::path& home,
                           const std::function<void(MaServer*)>& parsed = {}) {
  if (!mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD)) return;
  mprSetLogFile(nullptr);
  MaAppweb* appweb = maCreateAppweb();
  mprAddRoot(appweb);
  maAddDirective(appweb, "ErrorLog", ignoreDirective);
  maAddDirective(appweb, "AccessLog", ignoreDirective);
  MaServer* server = maCreateServer(appweb, "fuzz");
  if (maConfigureServer(server, file.c_str(), home.c_str(), nullptr, nullptr, 0) == 0 && parsed) {
    parsed(server);
  }
  mprDestroy(0);
}

}  // namespace appweb::fuzz
