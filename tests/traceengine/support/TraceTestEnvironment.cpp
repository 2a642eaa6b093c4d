/*
 * Prepares the files and the VX_REGISTRY variable that a tracing test runs with, and reads trace
 * output back for comparison. ScopedRegistry turns its content into registry text and saves it
 * through WriteFile, which throws when the stream fails. On the way back, ReadLines splits what
 * ReadFile returns and EngineTexts drops the timestamps, which differ from run to run. The
 * variable belongs to the whole process, so nested ScopedRegistry objects must end in reverse
 * order of creation.
 */
#include "tests/traceengine/support/TraceTestEnvironment.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace vx::traceengine::testing {
namespace {

// Puts a backslash before each backslash and quote, as .reg strings require: C:\a becomes C:\\a. A
// bare quote would end the value early.
std::string EscapeRegistryText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vx-tracing-test-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
  // `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::MakeFolder(const std::string& name) const {
  const std::filesystem::path folder = path_ / name;
  std::filesystem::create_directories(folder);
  return folder;
}

ScopedRegistry::ScopedRegistry(const std::filesystem::path& folder, const RegistryContent& content)
    : file_(folder / "registry.reg") {
  // The value is copied because the later setenv may invalidate the pointer. The flag tells a
  // variable that was set but empty from one that was not set.
  if (const char* previous = std::getenv("VX_REGISTRY")) {
    had_previous_ = true;
    previous_ = previous;
  }
  // Written before the variable changes: if this throws, no destructor runs to restore the
  // environment.
  Rewrite(content);
  setenv("VX_REGISTRY", file_.c_str(), 1);
}

ScopedRegistry::~ScopedRegistry() {
  if (had_previous_) {
    setenv("VX_REGISTRY", previous_.c_str(), 1);
  } else {
    unsetenv("VX_REGISTRY");
  }
}

void ScopedRegistry::Rewrite(const RegistryContent& content) const {
  std::ostringstream text;
  text << "Windows Registry Editor Version 5.00\n";
  for (const auto& [key, values] : content) {
    text << "\n[HKEY_LOCAL_MACHINE\\Software\\Vextron\\" << key << "]\n";
    for (const RegistryValue& value : values) {
      text << '"' << EscapeRegistryText(value.name) << "\"=";
      if (value.is_dword) {
        char number[16];
        std::snprintf(number, sizeof number, "%08x", value.dword);
        text << "dword:" << number << '\n';
      } else {
        text << '"' << EscapeRegistryText(value.text) << "\"\n";
      }
    }
  }
  WriteFile(file_, text.str());
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string EngineLineText(const std::string& line) {
  // d: a digit, s: '+' or '-'; every other character stands for itself.
  static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd.dddsdd:dd ";
  // The length test comes first so that line[i] stays in range. A line of just the 30 pattern
  // characters yields an empty text.
  bool matches = line.size() >= kPattern.size();
  for (std::size_t i = 0; matches && i < kPattern.size(); ++i) {
    const char c = line[i];
    switch (kPattern[i]) {
      case 'd':
        matches = c >= '0' && c <= '9';
        break;
      case 's':
        matches = c == '+' || c == '-';
        break;
      default:
        matches = c == kPattern[i];
    }
  }
  if (!matches) return "<no timestamp> " + line;
  return line.substr(kPattern.size());
}

std::vector<std::string> EngineTexts(const std::filesystem::path& file) {
  std::vector<std::string> texts;
  for (const std::string& line : ReadLines(file)) texts.push_back(EngineLineText(line));
  return texts;
}

std::filesystem::path InstallEngineCopy(const std::filesystem::path& library,
                                        const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / "vx_traceengine.so";
  std::filesystem::copy_file(library, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace vx::traceengine::testing
