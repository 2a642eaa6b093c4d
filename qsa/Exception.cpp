#include "qsa/Exception.h"

namespace vx::qsa::exception {

// Defined out of line; under the Itanium C++ ABI this places the class's vtable and type
// information here.
Exception::~Exception() = default;
const char* Exception::what() const noexcept {
  return "unspecified exception";
}
std::int32_t Exception::GetErrorCode() const noexcept {
  return kUnspecifiedCode;
}

const char* InvalidArgument::what() const noexcept {
  return "Invalid argument(s)";
}
std::int32_t InvalidArgument::GetErrorCode() const noexcept {
  return kInvalidArgumentCode;
}

const char* ObjectAlreadyExists::what() const noexcept {
  return "Object already exists";
}
std::int32_t ObjectAlreadyExists::GetErrorCode() const noexcept {
  return kObjectAlreadyExistsCode;
}

const char* OutOfRange::what() const noexcept {
  return "Out of range";
}
std::int32_t OutOfRange::GetErrorCode() const noexcept {
  return kOutOfRangeCode;
}

const char* InvalidOperation::what() const noexcept {
  return "Invalid operation";
}
std::int32_t InvalidOperation::GetErrorCode() const noexcept {
  return kInvalidOperationCode;
}

const char* UnableToConvert::what() const noexcept {
  return "Unable to convert.";
}
std::int32_t UnableToConvert::GetErrorCode() const noexcept {
  return kUnableToConvertCode;
}

const char* InvalidLocale::what() const noexcept {
  return "Invalid locale";
}
std::int32_t InvalidLocale::GetErrorCode() const noexcept {
  return kInvalidLocaleCode;
}

const char* NotFound::what() const noexcept {
  return "Not found";
}
std::int32_t NotFound::GetErrorCode() const noexcept {
  return kNotFoundCode;
}

}  // namespace vx::qsa::exception
