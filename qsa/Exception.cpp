#include "qsa/Exception.h"

#include <string>

#include "qsa/NumericCast.h"

namespace vx::qsa::exception {
namespace {

// Interim UTF-16 to UTF-8 conversion for the exception messages; unpaired surrogates become
// U+FFFD.
std::string WideToUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char16_t* p = text; *p != 0; ++p) {
    char32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TaskMemString NamedMessage(const char* prefix, const char16_t* name) {
  std::string text = prefix + WideToUtf8(name);
  return TaskMemString(text.data(), NumericCast<std::uint32_t>(text.size()));
}

}  // namespace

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

AccessDenied::AccessDenied(const char16_t* name)
    : message_(NamedMessage("Access denied: ", name)) {}
AccessDenied::AccessDenied(const AccessDenied& other) = default;
const char* AccessDenied::what() const noexcept {
  return message_.Data();
}
std::int32_t AccessDenied::GetErrorCode() const noexcept {
  return kAccessDeniedCode;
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

NotFound2::NotFound2(const char16_t* name) : message_(NamedMessage("Not found: ", name)) {}
NotFound2::NotFound2(const NotFound2& other) = default;
const char* NotFound2::what() const noexcept {
  return message_.Data();
}

}  // namespace vx::qsa::exception
