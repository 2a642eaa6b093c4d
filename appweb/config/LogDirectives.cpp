// ErrorLog path|stdout|stderr [level=N] [size=N] [backup=N] [anew]

#include <string>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"

namespace appweb {
namespace {

constexpr int64_t kMaxLevel = 9;
constexpr int64_t kMaxBackups = 100;

int errorLogDirective(MaState* state, cchar*, cchar* value) {
  auto words = splitWords(value);
  if (!words || words->empty())
    return fail(state, MPR_ERR_BAD_SYNTAX, "expected a path, stdout or stderr");
  ErrorLogConfig config;
  const std::string& target = words->front();
  config.path = (target == "stdout" || target == "stderr") ? target : resolvePath(state, target);
  for (size_t i = 1; i < words->size(); ++i) {
    std::string word = lower((*words)[i]);
    size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string_view setting =
        equals == std::string::npos ? "" : std::string_view(word).substr(equals + 1);
    if (word == "anew") {
      config.anew = true;
    } else if (name == "level" && equals != std::string::npos) {
      auto level = parseCount(setting);
      if (!level || *level > kMaxLevel) return fail(state, MPR_ERR_BAD_VALUE, "level must be 0-9");
      config.level = static_cast<int>(*level);
    } else if (name == "size" && equals != std::string::npos) {
      auto size = parseSize(setting);
      if (!size) return fail(state, MPR_ERR_BAD_VALUE, "bad size");
      config.rotation.maxSize = *size;
    } else if (name == "backup" && equals != std::string::npos) {
      auto backups = parseCount(setting);
      if (!backups || *backups > kMaxBackups)
        return fail(state, MPR_ERR_BAD_VALUE, "backup must be 0-100");
      config.rotation.backups = static_cast<int>(*backups);
    } else {
      return fail(state, MPR_ERR_BAD_SYNTAX, "unknown option \"" + (*words)[i] + "\"");
    }
  }
  config.file = state->filename ? state->filename : "";
  config.line = state->lineNumber;
  state->data->errorLog = std::move(config);
  return 0;
}

}  // namespace

void addLogDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "ErrorLog", errorLogDirective);
}

}  // namespace appweb
