/*
 * Picks the registry file by precedence: the environment's path, then an existing machine file,
 * then a per-user file that is created or refreshed. Creation composes the whole text, while a
 * refresh splits the existing text into lines, edits one section and reports no text when nothing
 * was stale. Both writing paths make the trace folder before the registry text that names it, and
 * the registry goes out last through a temporary file and a rename. Read-only mode returns before
 * the first write. Failures travel back as a false or empty result with the reason in the error
 * string.
 */
#include "host/UserRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "qsa/Text.h"

namespace webhost {
namespace {

namespace fs = std::filesystem;

// A .reg string value escapes backslashes and double quotes.
std::string RegString(const std::string& text) {
  // The value a"b\c comes out as "a\"b\\c", outer quotes included; StringValue undoes exactly
  // this.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A variable set to nothing counts as unset, so an empty XDG_CONFIG_HOME falls back to the folder
// under HOME.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Default trace settings for a new user: provisioning outcomes into trace.log.
constexpr const char* kComponentTraceSettings =
    "# Trace levels of libwebhost (the certificate provisioning): <tag> : <level> : yes|no\n"
    "Result : 5 : yes\n"
    "Entry : 6 : no\n";
constexpr const char* kEngineSettings =
    "# Settings of the trace engine. A relative path counts from this folder.\n"
    "Output_File : 1 : trace.log\n"
    "IncludeTagNames : 1 : yes\n";

// Brackets included, because RefreshEntries compares this with a whole line.
constexpr std::string_view kTraceEngineKey = "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\TraceEngine]";

// The value of a line `"name"="value"` when it sets that name (names compare as the registry
// compares them, without case), unescaped.
std::optional<std::string> StringValue(std::string_view line, std::string_view name) {
  const std::string prefix = "\"" + std::string(name) + "\"=\"";
  // The extra 1 demands a closing quote distinct from the opening one. For installDir the prefix
  // has 14 characters: a line of just those 14 ends in a quote but is rejected, while 15
  // characters, ending in two quotes, give an empty value.
  if (line.size() < prefix.size() + 1 ||
      !vx::qsa::text::EqualsIgnoringAsciiCase(line.substr(0, prefix.size()), prefix) ||
      line.back() != '"') {
    return std::nullopt;
  }
  std::string value;
  const std::string_view quoted = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  for (size_t i = 0; i < quoted.size(); ++i) {
    // Drops the backslash and keeps the character after it, so two backslashes become one. A lone
    // backslash at the very end has nothing to escape and is kept.
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    value += quoted[i];
  }
  return value;
}

// One of the entries webhost keeps up to date, and whether a value it finds is out of date.
struct OwnEntry {
  std::string name;
  std::string wanted;
  // Receives the value already unescaped by StringValue, and is asked only when the entry was
  // found.
  bool (*stale)(const std::string& current, const std::string& wanted);
};

// Compares spelling only, without touching the disk: /opt/a/../b equals /opt/b, but symbolic links
// are not resolved and a trailing slash makes a difference.
bool OtherFolder(const std::string& current, const std::string& wanted) {
  return fs::path(current).lexically_normal() != fs::path(wanted).lexically_normal();
}

// Ignores the wanted folder, so a configDir the user chose stays for as long as it is a directory.
// With the error code overload a failed lookup counts as gone instead of throwing.
bool FolderGone(const std::string& current, const std::string&) {
  std::error_code ec;
  return !fs::is_directory(current, ec);
}

// Accepts both LF and CRLF endings. A final newline yields no extra empty line, so joining the
// lines again does not make the file grow with each refresh.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The next line that starts with a bracket ends the section, even when it names a subkey of the
// same key.
bool IsSectionHeader(const std::string& line) {
  return !line.empty() && line.front() == '[';
}

// Rewrites or adds each entry inside the trace engine key's section (made when missing).
bool RefreshEntries(std::vector<std::string>& lines, const std::vector<OwnEntry>& entries) {
  auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return vx::qsa::text::EqualsIgnoringAsciiCase(line, kTraceEngineKey);
  });
  if (header == lines.end()) {
    lines.push_back("");
    lines.emplace_back(kTraceEngineKey);
    // Taken anew because the two insertions may have moved the vector's storage.
    header = lines.end() - 1;
  }
  // Positions are kept as indices, since an insertion below invalidates iterators. With the header
  // at index 4, begin is 5, and end is the index of the next header or the number of lines.
  const size_t begin = static_cast<size_t>(header - lines.begin()) + 1;
  size_t end = begin;
  while (end < lines.size() && !IsSectionHeader(lines[end])) ++end;
  bool changed = false;
  for (const OwnEntry& entry : entries) {
    const std::string wanted = "\"" + entry.name + "\"=" + RegString(entry.wanted);
    auto found = std::find_if(
        lines.begin() + static_cast<std::ptrdiff_t>(begin),
        lines.begin() + static_cast<std::ptrdiff_t>(end),
        [&](const std::string& line) { return StringValue(line, entry.name).has_value(); });
    // Not found means the search stopped at the section's end; inserting there puts the entry just
    // before the next header. Moving end along keeps the new line inside the range and places a
    // second missing entry after it.
    if (found == lines.begin() + static_cast<std::ptrdiff_t>(end)) {
      lines.insert(found, wanted);
      ++end;
      changed = true;
    } else if (entry.stale(*StringValue(*found, entry.name), entry.wanted)) {
      *found = wanted;
      changed = true;
    }
  }
  return changed;
}

// Written to a temporary name and renamed, so a crash never leaves half a registry.
bool WriteWhole(const fs::path& path, const std::string& text, std::string* error) {
  // Sits beside the target so that the rename stays within one file system, where it replaces the
  // old file in one step.
  const fs::path temporary = path.string() + ".new";
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test because buffered text may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
      *error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    *error = "cannot write " + path.string() + ": " + ec.message();
    // The message is composed first, because this call overwrites ec.
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

// Empty only when the file cannot be opened; a file without content gives an empty string.
std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes a settings file unless the user already has one.
void WriteIfMissing(const fs::path& path, const char* text) {
  std::error_code ec;
  if (fs::exists(path, ec)) return;
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

RegistryEnvironment RegistryEnvironment::FromProcess() {
  RegistryEnvironment env;
  env.vxRegistry = Env("VX_REGISTRY");
  env.xdgConfigHome = Env("XDG_CONFIG_HOME");
  env.xdgStateHome = Env("XDG_STATE_HOME");
  env.home = Env("HOME");
  return env;
}

std::string PerUserRegistryText(const std::string& appDataDir, const std::string& traceEngineDir,
                                const std::string& traceConfigDir) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; Made by webhost for this user. Edit freely: webhost only keeps the trace engine's\r\n"
      "; folder entries pointing at its own build and at a folder that exists.\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vextron\\Common\\Installer]\r\n"
      "\"VXPUBAPPDATADIR\"=" +
      RegString(appDataDir) + "\r\n";
  text += "\r\n" + std::string(kTraceEngineKey) + "\r\n";
  // Left out while the engine's folder is unknown; a later refresh that knows it adds the line.
  if (!traceEngineDir.empty()) text += "\"installDir\"=" + RegString(traceEngineDir) + "\r\n";
  text += "\"configDir\"=" + RegString(traceConfigDir) + "\r\n";
  return text;
}

std::optional<std::string> RefreshPerUserRegistryText(const std::string& text,
                                                      const std::string& traceEngineDir,
                                                      const std::string& traceConfigDir) {
  std::vector<OwnEntry> entries;
  // With no known engine folder, an installDir already in the file is left alone.
  if (!traceEngineDir.empty()) entries.push_back({"installDir", traceEngineDir, OtherFolder});
  entries.push_back({"configDir", traceConfigDir, FolderGone});
  std::vector<std::string> lines = SplitLines(text);
  if (!RefreshEntries(lines, entries)) return std::nullopt;
  std::string refreshed;
  // Once something changed, every line is written with CRLF, including those that had a bare LF.
  for (const std::string& line : lines) refreshed += line + "\r\n";
  return refreshed;
}

namespace {

// Makes the trace folder with default settings for whatever the user has not set.
bool PrepareTraceFolder(const fs::path& traceDir, std::string* error) {
  std::error_code ec;
  fs::create_directories(traceDir, ec);
  if (ec) {
    *error = "cannot create " + traceDir.string() + ": " + ec.message();
    return false;
  }
  WriteIfMissing(traceDir / "libwebhost.cfg", kComponentTraceSettings);
  WriteIfMissing(traceDir / "vx_traceengine.cfg", kEngineSettings);
  return true;
}

// The remaining fields keep their defaults, so exists is true without a look at the disk; only the
// per-user branch sets it from the file system.
RegistrySetup Chosen(RegistrySource source, std::string path) {
  RegistrySetup setup;
  setup.source = source;
  setup.path = std::move(path);
  return setup;
}

bool RefreshPerUserFile(RegistrySetup& setup, const std::string& traceEngineDir,
                        const fs::path& traceDir, std::string* error) {
  const auto text = ReadWhole(setup.path);
  if (!text) return true;  // unreadable: the library reports it as it reads it
  // Nothing stale means no write at all, and the trace folder is not touched either.
  const auto refreshed = RefreshPerUserRegistryText(*text, traceEngineDir, traceDir.string());
  if (!refreshed) return true;
  if (!PrepareTraceFolder(traceDir, error) || !WriteWhole(setup.path, *refreshed, error)) {
    return false;
  }
  setup.updated = true;
  return true;
}

}  // namespace

std::optional<RegistrySetup> ChooseRegistry(const RegistryEnvironment& env,
                                            const std::string& traceEngineDir, std::string* error,
                                            RegistryMode mode) {
  // Taken as given: the file is neither checked nor modified, whatever the mode.
  if (env.vxRegistry) return Chosen(RegistrySource::kEnvironment, *env.vxRegistry);
  std::error_code ec;
  if (fs::exists(env.machineRegistry, ec))
    return Chosen(RegistrySource::kMachine, env.machineRegistry);
  if (!env.home && (!env.xdgConfigHome || !env.xdgStateHome)) {
    *error = "neither VX_REGISTRY nor HOME is set, and " + env.machineRegistry +
             " does not exist: set VX_REGISTRY to a registry file";
    return std::nullopt;
  }
  // With HOME=/home/u and no XDG variables, the registry is /home/u/.config/webhost/registry.reg
  // and the traces go to /home/u/.local/state/webhost/trace.
  const fs::path configDir =
      fs::path(env.xdgConfigHome.value_or(*env.home + "/.config")) / "webhost";
  const fs::path stateDir =
      fs::path(env.xdgStateHome.value_or(*env.home + "/.local/state")) / "webhost";
  const fs::path traceDir = stateDir / "trace";
  RegistrySetup setup = Chosen(RegistrySource::kPerUser, (configDir / "registry.reg").string());
  setup.stateDir = stateDir.string();
  setup.exists = fs::exists(setup.path, ec);
  // Must stay ahead of every call that writes; exists is already set, so the caller can tell
  // whether the path it gets is there yet.
  if (mode == RegistryMode::kReadOnly) return setup;
  if (setup.exists) {
    if (!RefreshPerUserFile(setup, traceEngineDir, traceDir, error)) return std::nullopt;
    return setup;
  }

  fs::create_directories(configDir, ec);
  if (ec) {
    *error = "cannot create " + configDir.string() + ": " + ec.message();
    return std::nullopt;
  }
  // The registry file is written last: if a step before it fails, no file exists and the next run
  // starts creation afresh instead of refreshing.
  if (!PrepareTraceFolder(traceDir, error)) return std::nullopt;
  // The folder for the application data is only named in the text here, not created.
  const std::string text =
      PerUserRegistryText((stateDir / "Vextron").string(), traceEngineDir, traceDir.string());
  if (!WriteWhole(setup.path, text, error)) return std::nullopt;
  setup.created = true;
  setup.exists = true;
  return setup;
}

}  // namespace webhost
