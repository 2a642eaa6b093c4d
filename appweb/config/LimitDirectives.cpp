// Limit* and the request timeouts.

#include <optional>
#include <string>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"

namespace appweb {
namespace {

// Serves all limit and timeout directives with one handler driven by a table. AddLimitDirectives
// registers each name in kLimits, and LimitDirective finds the row again by the key it is called
// with, parses the value by the row's unit and writes it through the row's member pointer. A
// further limit of a known unit needs just a new row.
constexpr int64_t kMaxWorkers = 1024;

enum class Unit { kSize, kCount, kTime };

struct Limit {
  std::string_view name;
  Unit unit;
  int64 HttpLimits::*field;
};

constexpr Limit kLimits[] = {
    {"LimitRequestBody", Unit::kSize, &HttpLimits::receiveBodySize},
    {"LimitRequestHeader", Unit::kSize, &HttpLimits::headerSize},
    {"LimitRequestHeaderLines", Unit::kCount, &HttpLimits::headerCount},
    {"LimitUri", Unit::kSize, &HttpLimits::uriSize},
    {"LimitRanges", Unit::kCount, &HttpLimits::rangesMax},
    {"LimitKeepAlive", Unit::kCount, &HttpLimits::keepAliveMax},
    {"LimitConnections", Unit::kCount, &HttpLimits::connectionsMax},
    {"LimitClients", Unit::kCount, &HttpLimits::clientMax},
    {"LimitWorkers", Unit::kCount, &HttpLimits::workerMax},
    {"RequestTimeout", Unit::kTime, &HttpLimits::requestTimeout},
    {"InactivityTimeout", Unit::kTime, &HttpLimits::inactivityTimeout},
    {"RequestParseTimeout", Unit::kTime, &HttpLimits::requestParseTimeout},
};

int LimitDirective(MaState* state, cchar* key, cchar* value) {
  const Limit* limit = nullptr;
  std::string_view name(key);
  for (const Limit& candidate : kLimits) {
    if (EqualsIgnoringAsciiCase(candidate.name, name)) limit = &candidate;
  }
  // Reached when the handler is registered under a name that has no row in kLimits.
  if (!limit) return Fail(state, MPR_ERR_BAD_STATE, "not a limit");
  std::string_view text = TrimSpace(value);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  std::optional<int64_t> parsed;
  switch (limit->unit) {
    case Unit::kSize:
      parsed = ParseSize(text);
      break;
    case Unit::kCount:
      parsed = ParseCount(text);
      break;
    case Unit::kTime:
      parsed = ParseTime(text);
      break;
  }
  if (!parsed) return Fail(state, MPR_ERR_BAD_VALUE, "bad value \"" + std::string(text) + "\"");
  // The worker count is also kept in state->data, as an int. The range is checked first, so the
  // cast can't lose bits and a refused value changes neither place.
  if (limit->field == &HttpLimits::workerMax) {
    if (*parsed < 1 || *parsed > kMaxWorkers) {
      return Fail(state, MPR_ERR_BAD_VALUE, "workers must be 1 to " + std::to_string(kMaxWorkers));
    }
    state->data->workers = static_cast<int>(*parsed);
  }
  RouteLimits(state).*(limit->field) = *parsed;
  return 0;
}

}  // namespace

void AddLimitDirectives(MaAppweb* appweb) {
  // maAddDirective takes a C string, which a string_view doesn't promise, hence the temporary
  // string. It lives until the call returns.
  for (const Limit& limit : kLimits)
    maAddDirective(appweb, std::string(limit.name).c_str(), LimitDirective);
}

}  // namespace appweb
