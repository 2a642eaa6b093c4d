// One file of the store being written through an OpenSSL BIO. The file is created (or
// truncated) with at most the given permissions and removed again unless Commit succeeds, so
// a failed write never leaves a partial file behind.
#pragma once

#include <openssl/bio.h>
#include <sys/types.h>

#include "certificates/internal/OpenSslObjects.h"

namespace vx::certificates::internal {

// Owner read and write only, for files holding a secret.
inline constexpr mode_t kOwnerOnlyMode = 0600;
// What fopen gives a new file (before the umask).
inline constexpr mode_t kDefaultFileMode = 0666;

class OutputFile {
 public:
  // Opens `path` for writing. A new file gets `mode` (less the umask); an existing regular file
  // loses every permission bit outside `mode` before anything is written. IsOpen() is false
  // when the file cannot be created or restricted (or is a FIFO without a reader), with errno
  // set.
  OutputFile(const char* path, mode_t mode);
  // Closes the file and, unless Commit succeeded, removes it.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const noexcept { return bio_ != nullptr; }
  // The unbuffered BIO on the file: a failed write shows in the writing call itself.
  BIO* Bio() const noexcept { return bio_.get(); }

  // Flushes and closes the file; true when all of it reached the file system. A failed close
  // is pushed onto the thread's OpenSSL error queue as a system error.
  bool Commit();

 private:
  void Close() noexcept;

  const char* path_;
  int fd_ = -1;
  BioPtr bio_;
  // The file may hold partial contents from here on.
  bool writing_ = false;
  bool committed_ = false;
};

}  // namespace vx::certificates::internal
