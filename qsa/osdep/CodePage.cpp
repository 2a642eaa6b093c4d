/*
 * Compares the name with three fixed spellings in turn and throws for anything else; the null test
 * comes first because the comparisons read through the pointer.
 */
#include "qsa/osdep/CodePage.h"

#include <cstring>

#include "qsa/Exception.h"

namespace vx::qsa::osdep {
namespace {

constexpr char kSourceFile[] = "vx/qsa/osdep/_GetCodePageID";

}  // namespace

std::uint32_t GetCodePageID(const char* name) {
  if (name != nullptr) {
    if (*name == '\0') return kAnsiCodePage;
    if (std::strcmp(name, "US-ASCII") == 0) return kUsAsciiCodePage;
    if (std::strcmp(name, "cp932") == 0) return kShiftJisCodePage;
  }
  exception::Throw(exception::InvalidLocale(), kSourceFile, 58);
}

}  // namespace vx::qsa::osdep
