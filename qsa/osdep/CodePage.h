// GetCodePageID: the code page that a short name stands for.
//
// "" is the system's ANSI code page (UTF-8 here), "US-ASCII" is 20127 and "cp932" (Japanese
// Shift-JIS) is 932; names compare exactly, case included.
#pragma once

#include <cstdint>

namespace vx::qsa::osdep {

inline constexpr std::uint32_t kAnsiCodePage = 0;
inline constexpr std::uint32_t kUsAsciiCodePage = 20127;
inline constexpr std::uint32_t kShiftJisCodePage = 932;

// Throws InvalidLocale (vx/qsa/osdep/_GetCodePageID, line 58) for any other name, null
// included.
std::uint32_t GetCodePageID(const char* name);

}  // namespace vx::qsa::osdep
