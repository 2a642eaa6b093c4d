// How file content is sent: Map compressed, Compress, CompressCache, Cache and
// AddDefaultCharset.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Route.h"

namespace appweb {
namespace {

// Turns the argument text of the content directives into settings on the route that is current in
// the parser state. AddContentDirectives binds each name to a handler, which splits and checks its
// arguments and then writes to state->route->data. The Compress and Cache handlers collect a line
// word by word in a local rule and store it once the whole line has passed, so a rejected line
// leaves the route as it was. Helpers report their own failures through Fail, so a handler that
// sees one fail just returns a code.
constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 9;
constexpr int64_t kMaxAgeSeconds = 2147483648LL;

// fail() for the helpers that answer with a boolean.
bool Rejected(MaState* state, int code, std::string reason) {
  Fail(state, code, std::move(reason));
  return false;
}

// An unclosed quote is reported here, so callers return the code without a second Fail. An empty
// list is not an error at this level; each caller decides whether it needs words.
std::optional<std::vector<std::string>> ArgumentWords(MaState* state, cchar* value) {
  auto words = SplitWords(value);
  if (!words) Fail(state, MPR_ERR_BAD_SYNTAX, "unclosed quote");
  return words;
}

// "type/subtype" in lower case, as a response's type is compared with it.
bool IsMediaType(std::string_view text) {
  // Case is not checked: CompressWord passes a word it has already lowered, and TypeItem lowers
  // the text after this test.
  size_t slash = text.find('/');
  return slash != std::string_view::npos && IsToken(text.substr(0, slash)) &&
         IsToken(text.substr(slash + 1));
}

// Splits a "css,js" or "css js" list; each item goes through `normal`, which returns null for
// one that is not allowed.
template <class Normalize>
std::optional<std::vector<std::string>> ListOf(std::string_view text, Normalize normal) {
  // Runs of commas and spaces count as one separator, so "css,,js" gives two items. A single
  // refused item rejects the whole list.
  std::vector<std::string> items;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" ,", at);
    if (start == std::string_view::npos) break;
    // The last item has no separator after it, so npos is cut back to the text's size. For "css,
    // js" the items span 0-3 and 5-7, and at == 7 then ends the loop.
    size_t end = std::min(text.find_first_of(" ,", start), text.size());
    std::optional<std::string> item = normal(text.substr(start, end - start));
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    at = end;
  }
  // Text made of separators alone ends here, so a list option can't store an empty list.
  if (items.empty()) return std::nullopt;
  return items;
}

// "*.CSS", ".css" and "css" all become "css". A lone "." has nothing left after the prefix is
// removed and is refused.
std::optional<std::string> ExtensionItem(std::string_view text) {
  if (text.starts_with("*.")) text.remove_prefix(2);
  if (text.starts_with('.')) text.remove_prefix(1);
  if (text.empty() || text.find('/') != std::string_view::npos) return std::nullopt;
  return ToLowerAscii(text);
}

std::optional<std::string> TypeItem(std::string_view text) {
  if (!IsMediaType(text)) return std::nullopt;
  return ToLowerAscii(text);
}

std::optional<std::string> MethodItem(std::string_view text) {
  if (!IsToken(text)) return std::nullopt;
  return ToUpperAscii(text);
}

int MapDirective(MaState* state, cchar*, cchar* value) {
  auto words = ArgumentWords(state, value);
  if (!words) return MPR_ERR_BAD_SYNTAX;
  if (words->size() != 1 || (!EqualsIgnoringAsciiCase(words->front(), "compressed") &&
                             !EqualsIgnoringAsciiCase(words->front(), "off"))) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected \"compressed\" or \"off\"");
  }
  state->route->data->mapCompressed = EqualsIgnoringAsciiCase(words->front(), "compressed");
  return 0;
}

// One word of a Compress line into `rule`; false (with the reason given) when it is none of
// a coding, a level, min=SIZE, max=SIZE or a media type.
bool CompressWord(MaState* state, const std::string& word, CompressRule& rule, bool& named) {
  // Matching uses the lowered key; error messages quote the word as it was written.
  std::string key = ToLowerAscii(word);
  if (key == "gzip" || key == "br" || key == "brotli") {
    // The first coding named clears both flags, so "gzip" alone turns brotli off. In "gzip br" the
    // second word finds named already set and adds to the first. With no coding named, the
    // defaults of CompressRule stay.
    if (!named) rule.gzip = rule.brotli = false;
    named = true;
    (key == "gzip" ? rule.gzip : rule.brotli) = true;
    return true;
  }
  if (key.starts_with("min=") || key.starts_with("max=")) {
    // Both prefixes are four characters long, and the second letter, 'i' or 'a', tells min from
    // max when the size is stored.
    auto size = ParseSize(key.substr(4));
    if (!size) return Rejected(state, MPR_ERR_BAD_VALUE, "bad size \"" + word + "\"");
    (key[1] == 'i' ? rule.minSize : rule.maxSize) = static_cast<uint64_t>(*size);
    return true;
  }
  // all_of is true for an empty range, so without the empty test a quoted empty word would be
  // taken for a level.
  if (!key.empty() && std::all_of(key.begin(), key.end(), vx::qsa::text::IsAsciiDigit)) {
    auto level = ParseCount(key);
    if (!level || *level < kMinLevel || *level > kMaxLevel) {
      return Rejected(state, MPR_ERR_BAD_VALUE, "the level is 1 to 9");
    }
    rule.level = static_cast<int>(*level);
    return true;
  }
  if (IsMediaType(key)) {
    rule.types.push_back(key);
    return true;
  }
  return Rejected(state, MPR_ERR_BAD_SYNTAX, "unknown argument \"" + word + "\"");
}

int CompressDirective(MaState* state, cchar*, cchar* value) {
  auto words = ArgumentWords(state, value);
  if (!words) return MPR_ERR_BAD_SYNTAX;
  auto& compress = state->route->data->compress;
  // "off" counts when it stands alone. In "gzip off" it reaches CompressWord, which refuses it as
  // an unknown argument.
  if (words->size() == 1 && EqualsIgnoringAsciiCase(words->front(), "off")) {
    compress.reset();
    return 0;
  }
  // Each line starts from the defaults and replaces the route's earlier rule; nothing is merged
  // from it.
  CompressRule rule;
  bool named = false;
  for (const std::string& word : *words) {
    if (!CompressWord(state, word, rule, named)) return MPR_ERR_BAD_SYNTAX;
  }
  // Checked after the loop because min and max may come in either order, and one of them may still
  // be the default.
  if (rule.minSize > rule.maxSize) return Fail(state, MPR_ERR_BAD_VALUE, "min is larger than max");
  // A new const object is stored instead of editing the old one, so any other holder of the
  // earlier rule sees no change.
  compress = std::make_shared<const CompressRule>(std::move(rule));
  return 0;
}

int CompressCacheDirective(MaState* state, cchar*, cchar* value) {
  auto size = ParseSize(value);
  if (!size) return Fail(state, MPR_ERR_BAD_VALUE, "expected a size");
  state->route->data->compressCacheSize = static_cast<uint64_t>(*size);
  return 0;
}

// One key=value of a Cache line into `rule`.
bool CacheOption(MaState* state, std::string_view key, std::string_view text, CacheRule& rule) {
  std::optional<std::vector<std::string>> list;
  if (key == "client") {
    auto lifespan = ParseTime(text);
    // INT64_MAX is refused as a lifespan, not clamped like other large values. The division below
    // drops the remainder: 1500 gives 1 and 999 gives 0.
    if (!lifespan || *lifespan == INT64_MAX) {
      return Rejected(state, MPR_ERR_BAD_VALUE, "bad lifespan \"" + std::string(text) + "\"");
    }
    // Caches need not understand more (RFC 9111 section 1.2.2), and Expires stays in range.
    rule.maxAgeSeconds = std::min<int64_t>(*lifespan / 1000, kMaxAgeSeconds);
    return true;
  }
  // An option given twice on one line keeps its last list.
  if (key == "extensions") {
    list = ListOf(text, ExtensionItem);
    if (list) rule.extensions = std::move(*list);
  } else if (key == "types") {
    list = ListOf(text, TypeItem);
    if (list) rule.types = std::move(*list);
  } else if (key == "methods") {
    list = ListOf(text, MethodItem);
    if (list) rule.methods = std::move(*list);
  } else {
    return Rejected(state, MPR_ERR_BAD_SYNTAX,
                    "unknown option \"" + std::string(key) + "\" (only client lifetimes are kept)");
  }
  // Unknown keys have already returned, so a null list here means that ListOf refused the text.
  if (!list) return Rejected(state, MPR_ERR_BAD_VALUE, "bad " + std::string(key) + " list");
  return true;
}

int CacheDirective(MaState* state, cchar*, cchar* value) {
  auto words = ArgumentWords(state, value);
  if (!words) return MPR_ERR_BAD_SYNTAX;
  CacheRule rule;
  bool client = false;
  for (const std::string& word : *words) {
    // The first '=' splits the word, so later ones stay in the value. The key is lowered here,
    // while the case of the value is left to the item functions.
    size_t equals = word.find('=');
    if (equals == std::string::npos) {
      return Fail(state, MPR_ERR_BAD_SYNTAX, "expected client=LIFESPAN and key=value options");
    }
    std::string key = ToLowerAscii(word.substr(0, equals));
    if (!CacheOption(state, key, std::string_view(word).substr(equals + 1), rule))
      return MPR_ERR_BAD_SYNTAX;
    client = client || key == "client";
  }
  // client may stand anywhere in the line, so its presence can't be judged before the loop ends.
  if (!client) return Fail(state, MPR_ERR_BAD_SYNTAX, "expected client=LIFESPAN");
  // Rules add up: each Cache line appends one, in the order of the configuration.
  state->route->data->cacheRules.push_back(std::move(rule));
  return 0;
}

int AddDefaultCharsetDirective(MaState* state, cchar*, cchar* value) {
  auto words = ArgumentWords(state, value);
  if (!words) return MPR_ERR_BAD_SYNTAX;
  if (words->size() != 1 || !IsToken(words->front()))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a charset name or off");
  // "off" is itself a valid token and passes the test above, so it is told apart here, in any
  // case. Other names are stored in lower case.
  bool off = EqualsIgnoringAsciiCase(words->front(), "off");
  state->route->data->defaultCharset = off ? "" : ToLowerAscii(words->front());
  return 0;
}

}  // namespace

void AddContentDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "Map", MapDirective);
  maAddDirective(appweb, "Compress", CompressDirective);
  maAddDirective(appweb, "CompressCache", CompressCacheDirective);
  maAddDirective(appweb, "Cache", CacheDirective);
  maAddDirective(appweb, "AddDefaultCharset", AddDefaultCharsetDirective);
}

}  // namespace appweb
