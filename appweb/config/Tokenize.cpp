/*
 * Splits the argument text of a directive into typed values, and registers directive handlers by
 * name. maTokenize walks a format string, taking one word per conversion through NextWord, or the
 * whole remainder for %*. Text results are stored through Keep in the state's arena, so callers
 * get pointers they do not own. A line matches only when every conversion succeeds and nothing but
 * blank space is left over.
 */
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "appweb/appweb.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Appweb.h"
#include "qsa/Text.h"

namespace {

using vx::qsa::text::IsBlank;

// Reads one word at the cursor (quotes removed); null at the end or when a quote is not closed.
std::optional<std::string> NextWord(std::string_view& rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::string word;
  while (!rest.empty() && !IsBlank(rest.front())) {
    char c = rest.front();
    // Quotes may open in the middle of a word: a"b c"d reads as ab cd. A pair with nothing inside
    // gives an empty word, which is not the same as no word.
    if (c == '"' || c == '\'') {
      size_t close = rest.find(c, 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
    } else {
      word += c;
      rest.remove_prefix(1);
    }
  }
  return word;
}

// A caller can hold several results at once, as LoadModuleDirective does, so the arena must not
// move its strings when it grows.
char* Keep(MaState* state, std::string text) {
  state->data->arena.push_back(std::move(text));
  return state->data->arena.back().data();
}

}  // namespace

bool maTokenize(MaState* state, cchar* str, cchar* fmt, ...) {
  if (!state || !fmt) return false;
  std::string_view rest(str ? str : "");
  va_list args;
  va_start(args, fmt);
  bool matched = true;
  for (cchar* conversion = fmt; *conversion && matched; ++conversion) {
    if (*conversion != '%') continue;
    char kind = *++conversion;
    if (kind == '\0') {
      matched = false;
      break;
    }
    if (kind == '*') {
      std::string_view all = appweb::TrimSpace(rest);
      if (all.size() >= 2 && (all.front() == '"' || all.front() == '\'') &&
          all.back() == all.front()) {
        all = all.substr(1, all.size() - 2);
      }
      *va_arg(args, char**) = Keep(state, std::string(all));
      rest = {};
      continue;
    }
    std::optional<std::string> word = NextWord(rest);
    if (!word) {
      matched = false;
      break;
    }
    switch (kind) {
      case 'S':
        *va_arg(args, char**) = Keep(state, std::move(*word));
        break;
      case 'P':
        *va_arg(args, char**) = Keep(state, appweb::ResolvePath(state, *word));
        break;
      case 'N': {
        // strtol sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        char* end = nullptr;
        long value = std::strtol(word->c_str(), &end, 10);
        // strtol alone would take "" (a quoted empty word) as 0 and skip leading blanks.
        bool digits = !word->empty() && !IsBlank(word->front());
        if (!digits || errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX) {
          matched = false;
        } else {
          *va_arg(args, int*) = static_cast<int>(value);
        }
        break;
      }
      case 'B': {
        std::optional<bool> value = appweb::ParseBool(*word);
        if (!value) {
          matched = false;
        } else {
          *va_arg(args, bool*) = *value;
        }
        break;
      }
      default:
        matched = false;
        break;
    }
  }
  // Failures above break out of the loop instead of returning, so that va_end is reached. Values
  // stored before a failure stay stored.
  va_end(args);
  return matched && appweb::TrimSpace(rest).empty();
}

int maAddDirective(MaAppweb* appweb, cchar* name, MaDirective proc) {
  if (!appweb || !name || !*name || !proc) return MPR_ERR_BAD_ARGS;
  appweb->data->directives[appweb::ToLowerAscii(name)] = proc;
  return 0;
}
