#include "qsa/NamedException.h"

namespace vx::qsa::exception {
namespace {

// The prefix followed by the name in the ANSI code page.
TaskMemString NamedMessage(const char* prefix, const char16_t* name) {
  return TaskMemString(prefix) + TaskMemString(TaskMemWString(name));
}

}  // namespace

AccessDenied::AccessDenied(const char16_t* name)
    : message_(NamedMessage("Access denied: ", name)) {}
AccessDenied::AccessDenied(const AccessDenied& other) = default;
const char* AccessDenied::what() const noexcept {
  return message_.Data();
}
std::int32_t AccessDenied::GetErrorCode() const noexcept {
  return kAccessDeniedCode;
}

NotFound2::NotFound2(const char16_t* name) : message_(NamedMessage("Not found: ", name)) {}
NotFound2::NotFound2(const NotFound2& other) = default;
const char* NotFound2::what() const noexcept {
  return message_.Data();
}

}  // namespace vx::qsa::exception
