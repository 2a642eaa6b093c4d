/*
 * Fills one level table entry, copying the name into the tag's own array.
 */
#include "traceengine/internal/TraceTag.h"

#include <cstring>

namespace vx::traceengine {

TraceTag::TraceTag(std::string_view name, std::uint32_t level, bool enabled) noexcept
    : level_(level), enabled_(enabled) {
  // Copies at most 127 bytes, so the zero-filled array keeps its terminator.
  if (name.size() < kNameSize) std::memcpy(name_, name.data(), name.size());
}

TraceTag::~TraceTag() = default;

}  // namespace vx::traceengine
