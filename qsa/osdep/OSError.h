// Exceptions for failures that the operating system reports.
//
// OSException keeps the system's error number and message. WinError stands for a failed
// platform call of the Windows interface family (its number a Win32 error code, or the errno
// value of the POSIX call that stands in for it); PosixError for a failed C library call.
// Make WinError() and PosixError() right after the failing call: they read errno.
#pragma once

#include <cstdint>
#include <string>

#include "qsa/Exception.h"

namespace vx::qsa::osdep {

// Status code of an OSException, and of every WinError/PosixError number without its own.
inline constexpr std::int32_t kOSExceptionCode = 42;

class OSException : public vx::qsa::exception::Exception {
 public:
  // Message "Unknown error", native error code 0.
  OSException();
  // Copies the message; a null message counts as the empty text.
  OSException(const char* message, std::int32_t native_error_code);
  OSException(const OSException& other);

  // The message.
  const char* what() const noexcept override;
  // 42.
  std::int32_t GetErrorCode() const noexcept override;
  // The operating system's error number.
  virtual std::int32_t GetNativeErrorCode() const noexcept;

 private:
  // A standard string, not a TaskMemString: the code page conversions of those strings throw
  // these exceptions.
  std::string message_;
  std::int32_t native_error_code_ = 0;
};

// A failed platform call. GetErrorCode() maps the native code (0 -> 0, 2/3/15 -> 7, 4 -> 11,
// 5 -> 0x80070005, 6/87 -> 1, 8/14 -> 2, 11 -> 23, 16/19/32/33 -> 8, 20 -> 37, 23 -> -508,
// 38 -> 4, 39 -> 9, 80 -> -98, all others 42).
class WinError : public OSException {
 public:
  // The current errno, with its strerror text.
  WinError();
  // A Win32 error code, with the system's message for it cut before its final full stop and
  // line end ("Unknown error" for a code without a message).
  explicit WinError(std::int32_t win32_error_code);
  // The given message and code; no system text is looked up.
  WinError(const char* message, std::int32_t native_error_code);
  WinError(const WinError& other);

  // An errno-style code returned by a call (pthread_*), with its strerror text.
  static WinError FromErrno(int error_number);

  std::int32_t GetErrorCode() const noexcept override;
};

// A failed C library call. GetErrorCode(): 0 for errno 0, 7 for ENOENT, 42 for all others.
class PosixError : public OSException {
 public:
  // The current errno, with its strerror text.
  PosixError();
  PosixError(const PosixError& other);

  std::int32_t GetErrorCode() const noexcept override;

 private:
  explicit PosixError(int error_number);
};

}  // namespace vx::qsa::osdep
