#include "qsa/osdep/OSError.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace vx::qsa::osdep {
namespace {

constexpr char kUnknownError[] = "Unknown error";

// The system texts of the Win32 codes that the platform layer produces, as the system's
// message table holds them (full stop and CR LF included; the cut happens below).
struct SystemText {
  std::int32_t code;
  const char* text;
};
constexpr SystemText kSystemTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {19, "The media is write protected.\r\n"},
    {20, "The system cannot find the device specified.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
};

// The message of a Win32 code: the text is cut just before the character that precedes its
// first carriage return, which drops a final ".\r\n".
std::string SystemMessage(std::int32_t code) {
  for (const SystemText& entry : kSystemTexts) {
    if (entry.code != code) continue;
    std::string_view text(entry.text);
    std::size_t cr = text.find('\r');
    // For code 5 the carriage return is at index 17, so the first 16 characters remain: "Access is
    // denied" without its full stop. The test for 0 keeps cr - 1 from wrapping around.
    if (cr != std::string_view::npos) text = text.substr(0, cr == 0 ? 0 : cr - 1);
    return std::string(text);
  }
  return kUnknownError;
}

// Returns a copy because the text may lie in buffer, which is gone after the call.
std::string ErrnoMessage(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns either buffer or a static text.
  return strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace

OSException::OSException() : message_(kUnknownError) {}
OSException::OSException(const char* message, std::int32_t native_error_code)
    : message_(message != nullptr ? message : ""), native_error_code_(native_error_code) {}
OSException::OSException(const OSException& other) = default;
const char* OSException::what() const noexcept {
  return message_.c_str();
}
std::int32_t OSException::GetErrorCode() const noexcept {
  return kOSExceptionCode;
}
std::int32_t OSException::GetNativeErrorCode() const noexcept {
  return native_error_code_;
}

// errno is read as the argument, before the text lookup and string building that could change it.
WinError::WinError() : WinError(FromErrno(errno)) {}
WinError::WinError(std::int32_t win32_error_code)
    : OSException(SystemMessage(win32_error_code).c_str(), win32_error_code) {}
WinError::WinError(const char* message, std::int32_t native_error_code)
    : OSException(message, native_error_code) {}
WinError::WinError(const WinError& other) = default;

// Uses the constructor that takes a message, because the one for a number alone would look the
// errno value up in the Win32 table: on Linux, 13 would read "The data is invalid" and not
// "Permission denied".
WinError WinError::FromErrno(int error_number) {
  return WinError(ErrnoMessage(error_number).c_str(), error_number);
}

// A number stored by FromErrno goes through these same cases. A code that has a text but no case,
// such as 183, gives 42.
std::int32_t WinError::GetErrorCode() const noexcept {
  switch (GetNativeErrorCode()) {
    case 0:
      return 0;
    case 2:
    case 3:
    case 15:
      return 7;
    case 4:
      return 11;
    case 5:
      // The constant is above the largest int32_t, so the cast gives the negative number with the
      // same bits, -2147024891.
      return static_cast<std::int32_t>(0x80070005u);
    case 6:
    case 87:
      return 1;
    case 8:
    case 14:
      return 2;
    case 11:
      return 23;
    case 16:
    case 19:
    case 32:
    case 33:
      return 8;
    case 20:
      return 37;
    case 23:
      return -508;
    case 38:
      return 4;
    case 39:
      return 9;
    case 80:
      return -98;
    default:
      return kOSExceptionCode;
  }
}

PosixError::PosixError() : PosixError(errno) {}
// The temporary string lives until the base constructor has returned, which is long enough because
// OSException keeps its own copy.
PosixError::PosixError(int error_number)
    : OSException(ErrnoMessage(error_number).c_str(), error_number) {}
PosixError::PosixError(const PosixError& other) = default;

// The cases are errno values, not Win32 codes: 3 gives 7 in WinError but 42 here.
std::int32_t PosixError::GetErrorCode() const noexcept {
  switch (GetNativeErrorCode()) {
    case 0:
      return 0;
    case ENOENT:
      return 7;
    default:
      return kOSExceptionCode;
  }
}

}  // namespace vx::qsa::osdep
