// The exceptions that name what they concern: the name, given as UTF-16, is part of the
// message in the ANSI code page. They are members of the family in Exception.h; they live
// apart because making their message converts text, and the conversion itself throws
// members of the family.
#pragma once

#include <cstdint>

#include "qsa/Exception.h"
#include "qsa/TaskMemString.h"

namespace vx::qsa::exception {

// "Access denied: " followed by the name in the ANSI code page, 0x8ABC7019.
// Throws OutOfRange or std::bad_alloc when the message cannot be made.
class AccessDenied : public Exception {
 public:
  // A null name counts as the empty text.
  explicit AccessDenied(const char16_t* name);
  AccessDenied(const AccessDenied& other);
  const char* what() const noexcept override;
  std::int32_t GetErrorCode() const noexcept override;

 private:
  TaskMemString message_;
};

// A NotFound that names what was missing: "Not found: " followed by the name in the ANSI code
// page; status code that of NotFound. Throws OutOfRange or std::bad_alloc when the message
// cannot be made.
class NotFound2 : public NotFound {
 public:
  // A null name counts as the empty text.
  explicit NotFound2(const char16_t* name);
  NotFound2(const NotFound2& other);
  const char* what() const noexcept override;

 private:
  TaskMemString message_;
};

}  // namespace vx::qsa::exception
