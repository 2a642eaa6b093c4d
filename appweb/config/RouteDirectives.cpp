// <Route>, Documents, Prefix, Methods, handlers, DirectoryIndex, MIME types, headers, error
// documents, redirects and aliases.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Host.h"
#include "appweb/model/internal/Route.h"

namespace appweb {
namespace {

// Handles the directives that shape a route. Apart from the block tags, the handlers edit the
// route in state->route, or its host in the case of "Redirect secure". <Route> copies the current
// route, pushes a block and makes the copy current, so a block starts from what the enclosing
// route holds at that point; </Route> pops the block. Arguments come either from maTokenize, with
// a fixed pattern, or from Words, for lists. Order in the configuration matters: later entries for
// the same extension or status replace earlier ones, while headers, redirects and aliases are
// appended.
constexpr std::uintmax_t kMaxTypesFile = 4 * 1024 * 1024;
// The starting set for "Methods remove" on a route whose list is empty, since an empty list stands
// for every method.
constexpr std::string_view kAllMethods[] = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
                                            "PATCH",   "POST",   "PUT", "TRACE"};

// "*.HTML" and ".html" both become "html". Nothing is checked, and "." comes back empty, so a
// caller that can't accept that has to test for it.
std::string Extension(std::string_view text) {
  if (text.starts_with("*.")) text.remove_prefix(2);
  if (text.starts_with('.')) text.remove_prefix(1);
  return ToLowerAscii(text);
}

std::optional<HandlerKind> HandlerNamed(std::string_view name) {
  if (EqualsIgnoringAsciiCase(name, "fileHandler")) return HandlerKind::kFile;
  if (EqualsIgnoringAsciiCase(name, "dirHandler")) return HandlerKind::kDir;
  return std::nullopt;
}

// Failures are reported here, so callers just return a code. least counts every word, including a
// leading handler name or MIME type.
std::optional<std::vector<std::string>> Words(MaState* state, cchar* value, size_t least) {
  auto split = SplitWords(value);
  if (!split) {
    Fail(state, MPR_ERR_BAD_SYNTAX, "unclosed quote");
    return std::nullopt;
  }
  if (split->size() < least) {
    Fail(state, MPR_ERR_BAD_SYNTAX, "missing arguments");
    return std::nullopt;
  }
  return split;
}

int RouteDirective(MaState* state, cchar*, cchar* value) {
  char* pattern = nullptr;
  if (!maTokenize(state, value, "%S", &pattern))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one pattern");
  std::string_view text(pattern);
  std::shared_ptr<const RoutePattern> matcher;
  // A pattern starting with '^' is compiled as an expression; one starting with '/' leaves matcher
  // null. Anything else is refused before a route is made.
  if (text.starts_with('^')) {
    std::string error;
    matcher = RoutePattern::Compile(text, Origin(state), error);
    if (!matcher) return Fail(state, MPR_ERR_BAD_SYNTAX, "bad pattern: " + error);
  } else if (!text.starts_with('/')) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "a route pattern starts with '/' or '^'");
  }
  // The copy is charged before it is made, so a refusal leaves the host and the block stack
  // untouched.
  if (int result = ChargeCopy(state, *state->route); result < 0) return result;
  auto route = CopyRoute(*state->route, pattern);
  route->data->matcher = std::move(matcher);
  route->data->origin = Origin(state);
  // The block is pushed while state->route still points to the enclosing route; the switch to the
  // new one follows.
  PushBlock(state, Block::Kind::kRoute, "route");
  // The raw pointer must be taken before the move below, which empties route. From then on the
  // state merely borrows the route handed to AddRoute.
  state->route = route.get();
  AddRoute(state->host, std::move(route));
  return 0;
}

int EndRouteDirective(MaState* state, cchar*, cchar* value) {
  if (*value) return Fail(state, MPR_ERR_BAD_SYNTAX, "closing tags take no arguments");
  // The name has to match the one RouteDirective gave to PushBlock.
  return PopBlock(state, "route");
}

int DocumentsDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  httpSetRouteDir(state->route, path);
  return 0;
}

int PrefixDirective(MaState* state, cchar*, cchar* value) {
  char* prefix = nullptr;
  // prefix is still null if maTokenize fails, so the order of the two tests matters.
  if (!maTokenize(state, value, "%S", &prefix) || prefix[0] != '/') {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one URL prefix starting with '/'");
  }
  // Trailing slashes are dropped, so "/app//" becomes "/app". The size test stops at one
  // character, which leaves "/" for the case of its own below.
  std::string text(prefix);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  state->route->data->prefix = text == "/" ? "" : text;
  return 0;
}

int MethodsDirective(MaState* state, cchar*, cchar* value) {
  auto list = Words(state, value, 1);
  if (!list) return MPR_ERR_BAD_SYNTAX;
  // Without a leading add, remove or set the line replaces the list, so "GET POST" means the same
  // as "set GET POST".
  std::string op = "set";
  if (std::string first = ToLowerAscii(list->front());
      first == "add" || first == "remove" || first == "set") {
    op = first;
    list->erase(list->begin());
  }
  if (list->empty()) return Fail(state, MPR_ERR_BAD_SYNTAX, "no methods given");
  std::vector<std::string> methods;
  bool all = false;
  for (std::string& method : *list) {
    // One "*" or "ALL" anywhere sets the flag, and the loop goes on so that the remaining names
    // are still checked.
    if (method == "*" || EqualsIgnoringAsciiCase(method, "ALL")) {
      all = true;
      continue;
    }
    method = ToUpperAscii(method);
    if (!IsToken(method)) return Fail(state, MPR_ERR_BAD_SYNTAX, "bad method \"" + method + "\"");
    methods.push_back(method);
  }
  // A reference into the route: the branches below edit the live list. The names have all been
  // checked by now.
  auto& current = state->route->data->methods;
  if (op == "set") {
    // Every method is stored as an empty list, even when other names stood beside the "*".
    current = all ? std::vector<std::string>() : methods;
  } else if (op == "add") {
    if (all) {
      // Adding every method empties the list, which is how "no restriction" is stored.
      current.clear();
    } else if (!current.empty()) {
      // An empty list already allows everything; appending to it would narrow the route to the
      // added names. That is why this loop is skipped then. Names already listed are not added
      // twice.
      for (auto& method : methods) {
        if (std::find(current.begin(), current.end(), method) == current.end())
          current.push_back(method);
      }
    }
  } else {
    if (all) return Fail(state, MPR_ERR_BAD_SYNTAX, "cannot remove every method");
    // There is nothing to erase from an empty list, so it is first written out in full. "remove
    // TRACE" on such a route leaves the eight other names of kAllMethods.
    if (current.empty()) current.assign(std::begin(kAllMethods), std::end(kAllMethods));
    std::erase_if(current, [&](const std::string& method) {
      return std::find(methods.begin(), methods.end(), method) != methods.end();
    });
    // An empty list would read as every method, so removing the last one has to be an error.
    if (current.empty()) return Fail(state, MPR_ERR_BAD_SYNTAX, "no method left");
  }
  return 0;
}

int SetHandlerDirective(MaState* state, cchar*, cchar* value) {
  char* name = nullptr;
  if (!maTokenize(state, value, "%S", &name))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one handler");
  auto handler = HandlerNamed(name);
  if (!handler)
    return Fail(state, MPR_ERR_BAD_VALUE, std::string("unknown handler \"") + name + "\"");
  state->route->data->handler = *handler;
  return 0;
}

int AddHandlerDirective(MaState* state, cchar*, cchar* value) {
  auto list = Words(state, value, 1);
  if (!list) return MPR_ERR_BAD_SYNTAX;
  auto handler = HandlerNamed(list->front());
  if (!handler) return Fail(state, MPR_ERR_BAD_VALUE, "unknown handler \"" + list->front() + "\"");
  auto& handlers = state->route->data->extensionHandlers;
  // A line with just a handler gets its one entry here, since the loop below starts at the second
  // word.
  if (list->size() == 1) handlers[""] = *handler;
  for (size_t i = 1; i < list->size(); ++i) handlers[Extension((*list)[i])] = *handler;
  return 0;
}

int DirectoryIndexDirective(MaState* state, cchar*, cchar* value) {
  auto list = Words(state, value, 1);
  if (!list) return MPR_ERR_BAD_SYNTAX;
  for (const std::string& name : *list) {
    // An index name has to be a single path component, so slashes and the two dot names are
    // refused.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      return Fail(state, MPR_ERR_BAD_VALUE, "bad index name \"" + name + "\"");
    }
  }
  // The list is replaced, not extended, and only after every name has passed.
  state->route->data->indexes = *list;
  return 0;
}

// Length of the token or quoted string that text starts with; 0 when it starts with neither.
size_t ParameterValueLength(std::string_view text) {
  if (!text.starts_with('"')) {
    // With no delimiter end is npos: substr then takes the whole text and min cuts the length
    // back. "utf-8; q=1" gives 5, and an empty value gives 0.
    size_t end = text.find_first_of(" \t;");
    return IsToken(text.substr(0, end)) ? std::min(end, text.size()) : 0;
  }
  // The length includes both quotes. For the six characters "a\"b" the scan passes a, skips the
  // backslash, checks the escaped quote as plain data, passes b and returns 6 at the closing
  // quote.
  for (size_t at = 1; at < text.size(); ++at) {
    if (text[at] == '"') return at + 1;
    if (text[at] == '\\') ++at;  // the escaped character is checked like any other
    // A backslash at the very end has moved at to the size, so this test must come before text[at]
    // is read.
    if (at == text.size()) return 0;
    // char may be signed; without the cast, bytes from 0x80 up would be negative and look like
    // control characters.
    auto c = static_cast<unsigned char>(text[at]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return 0;
  }
  return 0;
}

// type "/" subtype, then any number of "; name=value" (value a token or a quoted string), as a
// Content-Type field takes it: nothing that could end the field or forge another.
bool ValidMimeType(std::string_view text) {
  std::string_view essence = TrimSpace(text.substr(0, text.find(';')));
  size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !IsToken(essence.substr(0, slash)) ||
      !IsToken(essence.substr(slash + 1))) {
    return false;
  }
  // substr throws when its start lies beyond the end, so a missing ';' is turned into the size,
  // which gives an empty rest.
  std::string_view rest = TrimSpace(text.substr(std::min(text.find(';'), text.size())));
  // Each pass starts with rest at a ';'. For "text/html; charset=utf-8" the pass drops the ';',
  // finds the name "charset", measures a value of 5 and ends with an empty rest. A trailing ';'
  // with no parameter after it fails at the search for '='.
  while (!rest.empty()) {
    rest = TrimSpace(rest.substr(1));
    size_t equals = rest.find('=');
    if (equals == std::string_view::npos || !IsToken(rest.substr(0, equals))) return false;
    rest.remove_prefix(equals + 1);
    size_t length = ParameterValueLength(rest);
    if (length == 0) return false;
    rest = TrimSpace(rest.substr(length));
    // Only another ';' may follow a value. This also keeps the loop's rule that the character
    // dropped at the top is a ';'.
    if (!rest.empty() && rest.front() != ';') return false;
  }
  return true;
}

int AddTypeDirective(MaState* state, cchar*, cchar* value) {
  // At least a type and one extension. A type with parameters has to be quoted to stay one word.
  auto list = Words(state, value, 2);
  if (!list) return MPR_ERR_BAD_SYNTAX;
  if (!ValidMimeType(list->front()))
    return Fail(state, MPR_ERR_BAD_VALUE, "bad MIME type \"" + list->front() + "\"");
  for (size_t i = 1; i < list->size(); ++i) {
    std::string ext = Extension((*list)[i]);
    if (ext.empty()) return Fail(state, MPR_ERR_BAD_VALUE, "empty extension");
    state->route->data->mimeTypes[ext] = list->front();
  }
  return 0;
}

int TypesConfigDirective(MaState* state, cchar*, cchar* value) {
  char* path = nullptr;
  if (!maTokenize(state, value, "%P", &path))
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected one path");
  std::error_code error;
  // Checked before the stream opens it: opening a FIFO would wait for a writer.
  bool regular = std::filesystem::is_regular_file(path, error);
  // If the file is not regular or its size can't be read, the stream is never opened, and the test
  // below reports each of these cases with the same message.
  auto size = regular ? std::filesystem::file_size(path, error) : 0;
  std::ifstream in;
  if (regular && !error) in.open(path);
  if (!regular || error || !in) {
    return Fail(state, MPR_ERR_CANT_OPEN, std::string("cannot open \"") + path + "\"");
  }
  // The size is checked before the first line is read, so a huge file is never loaded into the
  // map.
  if (size > kMaxTypesFile)
    return Fail(state, MPR_ERR_WONT_FIT, std::string("\"") + path + "\" is too large");
  // Entries are added to the route's map: extensions the file doesn't mention keep their types,
  // and those it does mention are overwritten.
  auto& types = state->route->data->mimeTypes;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view text = TrimSpace(line);
    if (text.empty() || text.front() == '#') continue;
    auto fields = SplitWords(text);
    // Unlike AddType, a bad line is skipped and doesn't fail the directive. This also passes over
    // types listed without an extension.
    if (!fields || fields->size() < 2 || !ValidMimeType(fields->front())) continue;
    for (size_t i = 1; i < fields->size(); ++i) types[Extension((*fields)[i])] = fields->front();
  }
  return 0;
}

int HeaderDirective(MaState* state, cchar*, cchar* value) {
  char* op = nullptr;
  char* name = nullptr;
  char* rest = nullptr;
  if (!maTokenize(state, value, "%S %S %*", &op, &name, &rest)) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected add|set|append|remove name [value]");
  }
  std::string kind = ToLowerAscii(op);
  // The rule starts as an add, which serves both "add" and "append"; set and remove change it
  // below.
  HeaderRule rule{HeaderRule::Op::kAdd, name, rest};
  if (kind == "set") {
    rule.op = HeaderRule::Op::kSet;
  } else if (kind == "remove") {
    rule.op = HeaderRule::Op::kRemove;
  } else if (kind != "add" && kind != "append") {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected add, set, append or remove");
  }
  if (!IsToken(rule.name)) return Fail(state, MPR_ERR_BAD_VALUE, "bad header name");
  // remove must come without a value and the other operations need one, so the test switches on
  // the operation.
  if (rule.op == HeaderRule::Op::kRemove ? !rule.value.empty() : rule.value.empty()) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "a header value is needed for add and set only");
  }
  state->route->data->headers.push_back(std::move(rule));
  return 0;
}

int ErrorDocumentDirective(MaState* state, cchar*, cchar* value) {
  int status = 0;
  char* uri = nullptr;
  // status and uri are read only after maTokenize has succeeded, thanks to the order of the tests.
  if (!maTokenize(state, value, "%N %S", &status, &uri) || status < 400 || status > 599 || !*uri) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a status 400-599 and a URI");
  }
  state->route->data->errorDocuments[status] = uri;
  return 0;
}

std::optional<int> RedirectStatus(std::string_view word) {
  static const std::pair<std::string_view, int> kNames[] = {
      {"permanent", 301}, {"temp", 302}, {"seeother", 303}, {"gone", 410}};
  for (const auto& [name, status] : kNames) {
    if (EqualsIgnoringAsciiCase(word, name)) return status;
  }
  // A word that is no known name may be a number: 300 to 399, or 410. Anything else gives no
  // status, which lets the caller take the word as a path.
  auto number = ParseCount(word);
  if (number && ((*number >= 300 && *number <= 399) || *number == 410))
    return static_cast<int>(*number);
  return std::nullopt;
}

// Redirect secure: the whole host (at its top) or the route goes to HTTPS.
int RedirectSecure(MaState* state) {
  // On the host's default route the flag goes to the host; inside a <Route> it goes to that route
  // alone.
  if (state->route == DefaultRoute(state->host)) {
    state->host->data->secureOnly = true;
  } else {
    state->route->data->secureOnly = true;
  }
  return 0;
}

// Every ${request:NAME} of a target names a known variable.
int CheckRequestVariables(MaState* state, std::string_view to) {
  // The search resumes one character past the last match, so each variable in the target is looked
  // at in turn.
  for (size_t at = to.find(kRequestVariablePrefix); at != std::string_view::npos;
       at = to.find(kRequestVariablePrefix, at + 1)) {
    size_t close = to.find('}', at);
    // For "${request:host}" the name is "host". Without a closing brace an empty name is looked up
    // instead.
    std::string_view name = close == std::string_view::npos
                                ? std::string_view()
                                : to.substr(at + kRequestVariablePrefix.size(),
                                            close - at - kRequestVariablePrefix.size());
    if (std::find(std::begin(kRequestVariables), std::end(kRequestVariables), name) ==
        std::end(kRequestVariables)) {
      return Fail(state, MPR_ERR_BAD_VALUE,
                  "unknown variable \"" + std::string(to.substr(at, close - at + 1)) +
                      "\" (known: ${request:scheme}, ${request:host}, ${request:port}, "
                      "${request:uri})");
    }
  }
  return 0;
}

int RedirectDirective(MaState* state, cchar*, cchar* value) {
  auto list = Words(state, value, 1);
  if (!list) return MPR_ERR_BAD_SYNTAX;
  if (list->size() == 1 && EqualsIgnoringAsciiCase((*list)[0], "secure"))
    return RedirectSecure(state);
  Redirect redirect{302, "", ""};
  size_t at = 0;
  // The first word counts as a status only if more words follow. "permanent /old /new" gives 301
  // with at == 1; "/old /new" has no status and keeps 302 with at == 0.
  if (auto status = RedirectStatus((*list)[0]); status && list->size() > 1) {
    redirect.status = *status;
    at = 1;
  }
  size_t remaining = list->size() - at;
  bool gone = redirect.status == 410;
  // A target is required except for 410, so "gone /old" passes with one word left while "301 /old"
  // is refused.
  if (!(remaining == 2 || (gone && remaining == 1))) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected [status] from to, or secure");
  }
  redirect.from = (*list)[at];
  if (remaining == 2) redirect.to = (*list)[at + 1];
  if (!redirect.from.starts_with('/'))
    return Fail(state, MPR_ERR_BAD_VALUE, "the redirected path starts with '/'");
  // An empty target, as "gone /old" leaves it, contains no variable and passes.
  if (int result = CheckRequestVariables(state, redirect.to); result < 0) return result;
  state->route->data->redirects.push_back(std::move(redirect));
  return 0;
}

int AliasDirective(MaState* state, cchar*, cchar* value) {
  char* prefix = nullptr;
  char* path = nullptr;
  // As in PrefixDirective, prefix may be read only once maTokenize has succeeded.
  if (!maTokenize(state, value, "%S %P", &prefix, &path) || prefix[0] != '/') {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "expected a URL prefix starting with '/' and a path");
  }
  state->route->data->aliases.push_back(Alias{prefix, path});
  return 0;
}

}  // namespace

// The block tags are registered with their opening "<" or "</" but without the ">". Documents and
// DocumentRoot are two names for one handler.
void AddRouteDirectives(MaAppweb* appweb) {
  maAddDirective(appweb, "<Route", RouteDirective);
  maAddDirective(appweb, "</Route", EndRouteDirective);
  maAddDirective(appweb, "Documents", DocumentsDirective);
  maAddDirective(appweb, "DocumentRoot", DocumentsDirective);
  maAddDirective(appweb, "Prefix", PrefixDirective);
  maAddDirective(appweb, "Methods", MethodsDirective);
  maAddDirective(appweb, "SetHandler", SetHandlerDirective);
  maAddDirective(appweb, "AddHandler", AddHandlerDirective);
  maAddDirective(appweb, "DirectoryIndex", DirectoryIndexDirective);
  maAddDirective(appweb, "AddType", AddTypeDirective);
  maAddDirective(appweb, "TypesConfig", TypesConfigDirective);
  maAddDirective(appweb, "Header", HeaderDirective);
  maAddDirective(appweb, "ErrorDocument", ErrorDocumentDirective);
  maAddDirective(appweb, "Redirect", RedirectDirective);
  maAddDirective(appweb, "Alias", AliasDirective);
}

}  // namespace appweb
