#include "certificates/internal/OutputFile.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vx::certificates::internal {

OutputFile::OutputFile(const char* path, mode_t mode) : path_(path) {
  // Truncated only once the permissions are right, so an old file that cannot be restricted
  // is left as it was. Non-blocking, so a FIFO of that name without a reader fails at once.
  fd_ = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd_ < 0) return;
  struct stat status;
  if (fstat(fd_, &status) != 0) {
    Close();
    return;
  }
  if (S_ISREG(status.st_mode)) {
    // O_CREAT's mode only applies to a new file; an old one may be more open than what is
    // about to go in. Devices (a symlink to one, say) are left alone.
    const mode_t permissions = status.st_mode & 07777;
    if (((permissions & ~mode) != 0 && fchmod(fd_, permissions & mode) != 0) ||
        ftruncate(fd_, 0) != 0) {
      Close();
      return;
    }
  }
  bio_.reset(BIO_new_fd(fd_, BIO_NOCLOSE));
  if (bio_ == nullptr) {
    Close();
    errno = ENOMEM;
    return;
  }
  writing_ = true;
}

OutputFile::~OutputFile() {
  Close();
  if (writing_ && !committed_) unlink(path_);
}

bool OutputFile::Commit() {
  if (!IsOpen()) return false;
  const bool flushed = BIO_flush(bio_.get()) > 0;
  bio_.reset();
  const int result = close(fd_);
  const int error = errno;
  fd_ = -1;
  if (result != 0) {
    ERR_raise_data(ERR_LIB_SYS, error, "calling close()");
    return false;
  }
  committed_ = flushed;
  return committed_;
}

void OutputFile::Close() noexcept {
  bio_.reset();
  if (fd_ >= 0) {
    const int error = errno;
    close(fd_);
    errno = error;
    fd_ = -1;
  }
}

}  // namespace vx::certificates::internal
