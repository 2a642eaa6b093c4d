// TraceTag: one entry of a trace logger's level table, and the table itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vx::traceengine {

inline constexpr std::uint32_t kTraceLevelCount = 256;

class TraceTag {
 public:
  // Room for a name, terminator included; longer names are kept as the empty name.
  static constexpr std::size_t kNameSize = 128;

  TraceTag(std::string_view name, std::uint32_t level, bool enabled) noexcept;
  virtual ~TraceTag();

  // The terminated name; empty when the configured name had kNameSize characters or more.
  const char* GetName() const noexcept { return name_; }
  std::uint32_t GetLevel() const noexcept { return level_; }
  bool IsEnabled() const noexcept { return enabled_; }

 private:
  char name_[kNameSize] = {};
  std::uint32_t level_;
  bool enabled_;
};

// One entry per level 0 to 255; a level without a tag is off.
using TraceLevelTable = std::array<std::unique_ptr<TraceTag>, kTraceLevelCount>;

}  // namespace vx::traceengine
