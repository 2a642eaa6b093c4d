// The line grammar of the trace configuration files.
//
// A defining line is "<name> : <level> : <word>" as scanf's "%s : %d : %s" reads it: the name
// is a run of non-blank characters and must be followed by a blank (so "Cert:5:yes" is one
// long name and defines nothing); around the colons any amount of blank space, none included.
// "yes" as the word switches the level on; no word at all defines the level as off. The name
// "Output_File" and every line that does not match define nothing, and so does a level outside
// 0 to 255.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "traceengine/internal/TraceTag.h"

namespace vx::traceengine {

// Bytes of the buffer each configuration line is read into, terminator included; fgets is
// given one less, so a line is taken in pieces of at most 1022 characters.
inline constexpr std::size_t kConfigurationLineBufferSize = 1024;

struct TraceTagDefinition {
  std::string_view name;  // points into the parsed line
  std::uint32_t level = 0;
  bool enabled = false;
};

// The tag that `line` defines, if any. The line ends at its first zero byte or at its end.
std::optional<TraceTagDefinition> ParseTraceConfigurationLine(std::string_view line);

// Reads `file` piece by piece (each piece of a long line counts as a line of its own) until its
// end or a read error, and lets every defining line replace the table's entry for its level.
void ReadTraceConfigurationLines(std::FILE* file, TraceLevelTable& table);

}  // namespace vx::traceengine
