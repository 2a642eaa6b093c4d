// The trace engine's own settings and the file they are read from.
//
// The settings file "vx_traceengine.cfg" lies in the engine's configuration folder and uses
// the same "Name : level : value" lines as the trace configuration files; the level is
// ignored here. Recognised names: "Output_File" (the output path; the rest of the line, so
// paths may hold blanks; relative paths count from the configuration folder) and
// "IncludeTagNames" ("yes" or "no"). Other lines are ignored; the last line for a name wins.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vx::traceengine::engine {

inline constexpr char kSettingsFileName[] = "vx_traceengine.cfg";
inline constexpr char kDefaultOutputFile[] = "trace.log";

struct EngineSettings {
  // As written in the file; see ResolveOutputPath.
  std::string output_file = kDefaultOutputFile;
  bool include_tag_names = true;
};

// Applies one line of a settings file to `settings`.
void ApplySettingsLine(std::string_view line, EngineSettings& settings);

// Reads every line of `file` into `settings`. Lines longer than the engine's line limit are
// ignored as a whole.
void ReadSettings(std::FILE* file, EngineSettings& settings);

// The settings of the folder `folder`: the defaults, overridden by its settings file when it
// can be read.
EngineSettings LoadSettings(const std::string& folder);

// `name` inside `folder`; an absolute name stands for itself.
std::string JoinFolder(const std::string& folder, const std::string& name);

// The output path for `settings` in configuration folder `folder`.
std::string ResolveOutputPath(const std::string& folder, const EngineSettings& settings);

}  // namespace vx::traceengine::engine
