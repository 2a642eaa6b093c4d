// ErrorLog path|stdout|stderr [level=N] [size=N] [backup=N] [anew]
// AccessLog path|stdout|stderr [size=N] [backup=N] [append] [anew] [format="..."]

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/Parser.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Route.h"
#include "appweb/runtime/internal/AccessLog.h"

namespace appweb {
namespace {

// Parses the two log directives and opens the access logs afterwards. Both handlers take the
// target from the first word, then offer each further word to TargetOption before trying their own
// options. ErrorLog leaves a plain configuration in state->data; AccessLog builds a log object
// shared by the route and the list in state->data. OpenAccessLogs walks that list, so it has to
// run after the directives have been handled. File and line are saved with each log so that a
// failure to open can be reported against its directive.
constexpr int64_t kMaxLevel = 9;
constexpr int64_t kMaxBackups = 100;

// A missing setting differs from an empty one: "anew" has none, while "size=" has an empty string.
struct Option {
  std::string name;                    // lower case
  std::optional<std::string> setting;  // after '=', as written
};

Option SplitOption(const std::string& word) {
  size_t equals = word.find('=');
  // The split is at the first '=', so a format value may contain more of them.
  if (equals == std::string::npos) return {ToLowerAscii(word), std::nullopt};
  return {ToLowerAscii(word.substr(0, equals)), word.substr(equals + 1)};
}

// The settings both logs take.
struct LogTarget {
  std::string path;
  LogRotation rotation;
  bool anew = false;
};

std::string TargetPath(MaState* state, const std::string& word) {
  // The two stream names match in lower case only; any other word, "STDOUT" included, is resolved
  // as a path.
  return (word == "stdout" || word == "stderr") ? word : ResolvePath(state, word);
}

// Applies size=N, backup=N or anew: 1 when option is one of them, 0 when it is not, or the
// negative code of a bad value.
int TargetOption(MaState* state, const Option& option, LogTarget& target) {
  // anew takes no value, while size and backup need one. "anew=1" or a bare "size" therefore
  // returns 0, and the caller reports it as unknown.
  if (option.name == "anew" && !option.setting) {
    target.anew = true;
  } else if (option.name == "size" && option.setting) {
    auto size = ParseSize(*option.setting);
    if (!size) return Fail(state, MPR_ERR_BAD_VALUE, "bad size");
    target.rotation.maxSize = *size;
  } else if (option.name == "backup" && option.setting) {
    auto backups = ParseCount(*option.setting);
    if (!backups || *backups > kMaxBackups)
      return Fail(state, MPR_ERR_BAD_VALUE, "backup must be 0-100");
    target.rotation.backups = static_cast<int>(*backups);
  } else {
    return 0;
  }
  return 1;
}

int UnknownOption(MaState* state, const std::string& word) {
  return Fail(state, MPR_ERR_BAD_SYNTAX, "unknown option \"" + word + "\"");
}

int ErrorLogDirective(MaState* state, cchar*, cchar* value) {
  auto words = SplitWords(value);
  if (!words || words->empty())
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a path, stdout or stderr");
  ErrorLogConfig config;
  LogTarget target;
  target.path = TargetPath(state, words->front());
  for (size_t i = 1; i < words->size(); ++i) {
    Option option = SplitOption((*words)[i]);
    // Nonzero means the word was dealt with here. A negative code has already been reported and is
    // passed up unchanged.
    if (int used = TargetOption(state, option, target); used != 0) {
      if (used < 0) return used;
    } else if (option.name == "level" && option.setting) {
      auto level = ParseCount(*option.setting);
      if (!level || *level > kMaxLevel) return Fail(state, MPR_ERR_BAD_VALUE, "level must be 0-9");
      config.level = static_cast<int>(*level);
    } else {
      return UnknownOption(state, (*words)[i]);
    }
  }
  // The configuration is complete before it is stored, so a bad line leaves an earlier ErrorLog in
  // force and a good one replaces it whole.
  config.path = std::move(target.path);
  config.rotation = target.rotation;
  config.anew = target.anew;
  // filename can be null, and building a std::string from a null pointer is undefined.
  config.file = state->filename ? state->filename : "";
  config.line = state->lineNumber;
  state->data->errorLog = std::move(config);
  return 0;
}

int AccessLogDirective(MaState* state, cchar*, cchar* value) {
  // Escapes let a format hold quotes: format="%h \"%r\"".
  auto words = SplitWords(value, true);
  if (!words) return Fail(state, MPR_ERR_BAD_SYNTAX, "a quote is not closed");
  if (words->empty()) return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a path, stdout or stderr");
  LogTarget target;
  target.path = TargetPath(state, words->front());
  bool append = false;
  std::string formatText(AccessFormat::kCombined);
  for (size_t i = 1; i < words->size(); ++i) {
    Option option = SplitOption((*words)[i]);
    if (int used = TargetOption(state, option, target); used != 0) {
      if (used < 0) return used;
    } else if (option.name == "append" && !option.setting) {
      append = true;
    } else if (option.name == "format" && option.setting) {
      formatText = *option.setting;
    } else {
      return UnknownOption(state, (*words)[i]);
    }
  }
  // Tested after the loop because the two words may come in either order. append has no further
  // effect: the log is simply created with anew false.
  if (append && target.anew)
    return Fail(state, MPR_ERR_BAD_SYNTAX, "append and anew exclude each other");
  if (formatText.empty()) return Fail(state, MPR_ERR_BAD_VALUE, "the format is empty");
  std::string error;
  auto format = AccessFormat::parse(formatText, &error);
  if (!format) return Fail(state, MPR_ERR_BAD_VALUE, "bad format: " + error);
  auto log = std::make_shared<AccessLog>(std::move(target.path), std::move(*format),
                                         target.rotation, target.anew);
  // The route takes a copy of the pointer first; the list entry below moves from log and leaves it
  // null.
  state->route->data->accessLog = log;
  state->data->accessLogs.push_back(
      {std::move(log), state->filename ? state->filename : "", state->lineNumber});
  return 0;
}

}  // namespace

void AddLogDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "ErrorLog", ErrorLogDirective);
  maAddDirective(appweb, "AccessLog", AccessLogDirective);
}

int OpenAccessLogs(MaState* state) {
  for (const AccessLogConfig& config : state->data->accessLogs) {
    if (config.log->open() == 0) continue;
    // errno is saved at once, before later calls can overwrite it.
    int error = errno;
    state->data->directive = "AccessLog";
    // The state is pointed back at the directive's own place for the report. filename borrows the
    // buffer of config.file, so it is valid only as long as that list entry stays unchanged.
    state->filename = config.file.c_str();
    state->lineNumber = config.line;
    return ReportError(state, MPR_ERR_CANT_OPEN,
                       "cannot open \"" + config.log->path() + "\": " + std::strerror(error));
  }
  return 0;
}

}  // namespace appweb
