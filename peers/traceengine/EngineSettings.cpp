#include "peers/traceengine/EngineSettings.h"

#include <cstring>
#include <memory>

#include "qsa/Text.h"

namespace vx::traceengine::engine {
namespace {

// Longest settings line taken into account, terminator included.
constexpr std::size_t kLineBufferSize = 4096;

using vx::qsa::text::IsAsciiSpace;

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
}

void TrimTrailingBlanks(std::string_view& text) {
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
}

bool ConsumeColon(std::string_view& text) {
  SkipBlanks(text);
  if (text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  return true;
}

// Checks the form and drops the value, so a level with any number of digits cannot overflow. On
// failure a sign may already be consumed; the caller gives up on the line anyway.
bool ConsumeInteger(std::string_view& text) {
  SkipBlanks(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  text.remove_prefix(digits);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void ApplySettingsLine(std::string_view line, EngineSettings& settings) {
  SkipBlanks(line);
  std::size_t name_length = 0;
  while (name_length < line.size() && !IsAsciiSpace(line[name_length])) ++name_length;
  const std::string_view name = line.substr(0, name_length);
  line.remove_prefix(name_length);
  // As in the trace configuration files, the name must be followed by a blank.
  if (name.empty() || line.empty() || !IsAsciiSpace(line.front())) return;
  if (!ConsumeColon(line) || !ConsumeInteger(line) || !ConsumeColon(line)) return;
  SkipBlanks(line);
  TrimTrailingBlanks(line);
  if (name == "Output_File") {
    if (!line.empty()) settings.output_file.assign(line);
  } else if (name == "IncludeTagNames") {
    if (line == "yes") {
      settings.include_tag_names = true;
    } else if (line == "no") {
      settings.include_tag_names = false;
    }
  }
}

void ReadSettings(std::FILE* file, EngineSettings& settings) {
  char buffer[kLineBufferSize];
  bool inside_long_line = false;
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    const std::size_t length = std::strlen(buffer);
    const bool complete = length > 0 && buffer[length - 1] == '\n';
    // The end-of-file test admits a last line without a newline.
    if (!inside_long_line && (complete || std::feof(file))) {
      ApplySettingsLine(std::string_view(buffer, length), settings);
    }
    // A 5000-character line arrives as 4095 characters and a rest. The first piece lacks a newline
    // and is skipped, the rest is skipped because of this flag, and its newline clears the flag
    // for the next line.
    inside_long_line = !complete;
  }
}

EngineSettings LoadSettings(const std::string& folder) {
  EngineSettings settings;
  // The "e" flag closes the descriptor on exec, so programs started by the process do not inherit
  // it.
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(JoinFolder(folder, kSettingsFileName).c_str(), "re"));
  if (file) ReadSettings(file.get(), settings);
  return settings;
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  // An empty folder also returns the bare name, since a slash in front would make it absolute.
  if ((!name.empty() && name.front() == '/') || folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

std::string ResolveOutputPath(const std::string& folder, const EngineSettings& settings) {
  return JoinFolder(folder, settings.output_file);
}

}  // namespace vx::traceengine::engine
