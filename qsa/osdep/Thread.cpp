#include "qsa/osdep/Thread.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "qsa/osdep/OSError.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/Thread";
// Linux thread names hold 15 bytes and the terminator.
constexpr std::size_t kMaxThreadNameBytes = 15;

// Closes a descriptor on scope exit unless released.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Close(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Close() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// Owns a pthread_attr_t.
class ThreadAttributes {
 public:
  int Init() {
    int rc = pthread_attr_init(&attr_);
    initialized_ = rc == 0;
    return rc;
  }
  ~ThreadAttributes() {
    if (initialized_) pthread_attr_destroy(&attr_);
  }
  pthread_attr_t* Get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  bool initialized_ = false;
};

}  // namespace

Thread::~Thread() = default;

// The gate stands in for a thread created suspended: the new thread blocks reading one byte
// from a pipe. Writing that byte resumes it; closing the write end without writing makes it
// end without running Run().
void* Thread::Entry(void* self) {
  auto* thread = static_cast<Thread*>(self);
  int gate = thread->gate_fd_;
  char go = 0;
  ssize_t n;
  do {
    n = read(gate, &go, 1);
  } while (n < 0 && errno == EINTR);
  close(gate);
  if (n != 1) return nullptr;
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(thread->Run()));
}

void Thread::Start(const char* name, std::uint32_t stack_size) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) exception::Throw(WinError(), kSourceFile, 413);
  ScopedFd gate_read(gate[0]);
  ScopedFd gate_write(gate[1]);

  ThreadAttributes attributes;
  if (int rc = attributes.Init(); rc != 0) {
    exception::Throw(WinError::FromErrno(rc), kSourceFile, 413);
  }
  if (stack_size != 0) {
    std::size_t size = std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN);
    if (int rc = pthread_attr_setstacksize(attributes.Get(), size); rc != 0) {
      exception::Throw(WinError::FromErrno(rc), kSourceFile, 413);
    }
  }
  gate_fd_ = gate_read.Get();
  if (int rc = pthread_create(&handle_, attributes.Get(), &Thread::Entry, this); rc != 0) {
    gate_fd_ = -1;
    exception::Throw(WinError::FromErrno(rc), kSourceFile, 413);
  }
  gate_read.Release();
  started_ = true;
  ended_ = false;

  // Named while still held at the gate, so that Run() already runs under its name.
  if (name != nullptr) {
    char cut[kMaxThreadNameBytes + 1] = {};
    std::strncpy(cut, name, kMaxThreadNameBytes);
    pthread_setname_np(handle_, cut);
  }

  const char go = 1;
  ssize_t n;
  do {
    n = write(gate_write.Get(), &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) {
    int error_number = n < 0 ? errno : EIO;
    gate_write.Close();
    pthread_join(handle_, nullptr);
    started_ = false;
    exception::Throw(WinError::FromErrno(error_number), kSourceFile, 420);
  }
}

void Thread::Wait() {
  if (started_ && !ended_ && pthread_join(handle_, nullptr) == 0) ended_ = true;
}

void Thread::Join() {
  Wait();
  started_ = false;
}

}  // namespace vx::qsa::osdep
