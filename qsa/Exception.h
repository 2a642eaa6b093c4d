// The support library's exception family.
//
// Every failure inside vx::qsa is reported by throwing a class derived from
// vx::qsa::exception::Exception. Each class here has a fixed text (the classes that name what they
// concern, in NamedException.h, make theirs at construction), a 32-bit status code for its kind,
// and the source file and line of the throw. Both are observable, so throw sites pass pinned
// constants to Throw() instead of __FILE__/__LINE__. Exceptions are plain values; they share
// nothing between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <type_traits>

namespace vx::qsa::exception {

// Status codes of the family; the hexadecimal ones are negative as 32-bit signed numbers.
inline constexpr std::int32_t kUnspecifiedCode = -1;
inline constexpr std::int32_t kInvalidArgumentCode = static_cast<std::int32_t>(0x8ABC700Fu);
inline constexpr std::int32_t kAccessDeniedCode = static_cast<std::int32_t>(0x8ABC7019u);
inline constexpr std::int32_t kObjectAlreadyExistsCode = static_cast<std::int32_t>(0x8ABC7009u);
inline constexpr std::int32_t kOutOfRangeCode = static_cast<std::int32_t>(0x8ABC7007u);
inline constexpr std::int32_t kInvalidOperationCode = static_cast<std::int32_t>(0x8ABC700Eu);
inline constexpr std::int32_t kUnableToConvertCode = static_cast<std::int32_t>(0x8ABC7034u);
inline constexpr std::int32_t kInvalidLocaleCode = static_cast<std::int32_t>(0x8ABC7024u);
inline constexpr std::int32_t kNotFoundCode = static_cast<std::int32_t>(0x8ABC700Au);

// The root of the family. what() is "unspecified exception", GetErrorCode() -1. A new object
// has source line 0 and no source file until Throw() (or SetSource) sets them.
class Exception : public std::exception {
 public:
  Exception() noexcept = default;
  Exception(const Exception& other) noexcept = default;
  Exception& operator=(const Exception& other) noexcept = default;
  ~Exception() override;

  const char* what() const noexcept override;
  virtual std::int32_t GetErrorCode() const noexcept;

  // The line of the throw; 0 when not set.
  std::int32_t GetSourceLine() const noexcept { return source_line_; }
  // The throwing file as a path without extension ("vx/qsa/osdep/Event"); null when not set.
  // Points to static text.
  const char* GetSourceFile() const noexcept { return source_file_; }
  void SetSource(const char* source_file, std::int32_t source_line) noexcept {
    source_file_ = source_file;
    source_line_ = source_line;
  }

 private:
  std::int32_t source_line_ = 0;
  const char* source_file_ = nullptr;
};

// "Invalid argument(s)", 0x8ABC700F.
class InvalidArgument : public Exception {
 public:
  InvalidArgument() noexcept = default;
  InvalidArgument(const InvalidArgument& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// "Object already exists", 0x8ABC7009.
class ObjectAlreadyExists : public Exception {
 public:
  ObjectAlreadyExists() noexcept = default;
  ObjectAlreadyExists(const ObjectAlreadyExists& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// "Out of range", 0x8ABC7007: a size or count that does not fit its 32-bit type.
class OutOfRange : public Exception {
 public:
  OutOfRange() noexcept = default;
  OutOfRange(const OutOfRange& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// "Invalid operation", 0x8ABC700E.
class InvalidOperation : public Exception {
 public:
  InvalidOperation() noexcept = default;
  InvalidOperation(const InvalidOperation& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// "Unable to convert.", 0x8ABC7034.
class UnableToConvert : public Exception {
 public:
  UnableToConvert() noexcept = default;
  UnableToConvert(const UnableToConvert& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// "Invalid locale", 0x8ABC7024: an unknown code page name.
class InvalidLocale : public Exception {
 public:
  InvalidLocale() noexcept = default;
  InvalidLocale(const InvalidLocale& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// "Not found", 0x8ABC700A.
class NotFound : public Exception {
 public:
  NotFound() noexcept = default;
  NotFound(const NotFound& other) noexcept = default;
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;
};

// Sets the place of the throw in a copy of `e` and throws it. Every throw site of the support
// library goes through here with its file's pinned source constant and a literal line.
template <typename E>
[[noreturn]] void Throw(E e, const char* source_file, std::int32_t source_line) {
  static_assert(std::is_base_of_v<Exception, E>, "only the exception family is thrown");
  e.SetSource(source_file, source_line);
  throw e;
}

}  // namespace vx::qsa::exception
