#include "traceengine/internal/TraceConfigurationLine.h"

#include <algorithm>
#include <cstring>

#include "qsa/Text.h"

namespace vx::traceengine {
namespace {

constexpr std::string_view kOutputFileName = "Output_File";
constexpr std::string_view kEnabledWord = "yes";

// White space as scanf sees it in the "C" locale, whatever locale the host has set.
using vx::qsa::text::IsAsciiSpace;

class Scanner {
 public:
  static constexpr std::int32_t kSaturated = static_cast<std::int32_t>(kTraceLevelCount);

  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (!text_.empty() && IsAsciiSpace(text_.front())) text_.remove_prefix(1);
  }

  // scanf's %s: a run of non-blank characters after optional blanks.
  std::optional<std::string_view> Word() {
    SkipBlanks();
    std::size_t length = 0;
    while (length < text_.size() && !IsAsciiSpace(text_[length])) ++length;
    if (length == 0) return std::nullopt;
    const std::string_view word = text_.substr(0, length);
    text_.remove_prefix(length);
    return word;
  }

  // " : " of the format: optional blanks, then the colon.
  bool Colon() {
    SkipBlanks();
    if (text_.empty() || text_.front() != ':') return false;
    text_.remove_prefix(1);
    return true;
  }

  // scanf's %d. The magnitude saturates just above the largest level, so that huge numbers
  // are refused instead of wrapping around.
  std::optional<std::int32_t> Integer() {
    SkipBlanks();
    bool negative = false;
    std::size_t position = 0;
    if (position < text_.size() && (text_[position] == '+' || text_[position] == '-')) {
      negative = text_[position] == '-';
      ++position;
    }
    const std::size_t first_digit = position;
    std::int32_t magnitude = 0;
    while (position < text_.size() && text_[position] >= '0' && text_[position] <= '9') {
      magnitude = std::min<std::int32_t>(magnitude * 10 + (text_[position] - '0'), kSaturated);
      ++position;
    }
    if (position == first_digit) return std::nullopt;
    text_.remove_prefix(position);
    return negative ? -magnitude : magnitude;
  }

 private:
  std::string_view text_;
};

}  // namespace

std::optional<TraceTagDefinition> ParseTraceConfigurationLine(std::string_view line) {
  const std::size_t terminator = line.find('\0');
  if (terminator != std::string_view::npos) line = line.substr(0, terminator);

  Scanner scanner(line);
  const std::optional<std::string_view> name = scanner.Word();
  if (!name || !scanner.Colon()) return std::nullopt;
  const std::optional<std::int32_t> level = scanner.Integer();
  // A negative level is far above 255 when taken as unsigned.
  if (!level || *level < 0 || *level >= Scanner::kSaturated || *name == kOutputFileName) {
    return std::nullopt;
  }

  TraceTagDefinition definition;
  definition.name = *name;
  definition.level = static_cast<std::uint32_t>(*level);
  if (scanner.Colon()) {
    const std::optional<std::string_view> word = scanner.Word();
    definition.enabled = word && *word == kEnabledWord;
  }
  return definition;
}

void ReadTraceConfigurationLines(std::FILE* file, TraceLevelTable& table) {
  char buffer[kConfigurationLineBufferSize] = {};
  while (std::fgets(buffer, static_cast<int>(sizeof buffer - 1), file) != nullptr) {
    const std::optional<TraceTagDefinition> definition =
        ParseTraceConfigurationLine(std::string_view(buffer, std::strlen(buffer)));
    if (!definition) continue;
    table[definition->level] =
        std::make_unique<TraceTag>(definition->name, definition->level, definition->enabled);
  }
}

}  // namespace vx::traceengine
