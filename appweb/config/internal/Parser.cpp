/*
 * Runs configuration files line by line against one MaState. ParseFile reads a whole file into
 * memory; RunLine trims each line, lets Conditional decide whether it runs at all, expands its
 * variables and calls the handler registered under the lower-case name. A handler that calls
 * ParseFile nests another file, so the file name, line number and block floor are saved and put
 * back around each one. Failures travel up as negative codes with their text in StateData::reason,
 * and ReportError logs only the first.
 */
#include "appweb/config/internal/Parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "appweb/config/internal/Directives.h"
#include "appweb/config/internal/State.h"
#include "appweb/config/internal/Values.h"
#include "appweb/model/internal/Appweb.h"
#include "appweb/model/internal/Route.h"
#include "qsa/Text.h"

namespace appweb {
namespace {

// Applies to the line as written, without its line ending; exactly 8192 bytes still pass.
constexpr size_t kMaxLine = 8192;
// A line once its ${NAME} variables are expanded: each reference may stand for a long value.
constexpr size_t kMaxExpandedLine = 64 * 1024;
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;
constexpr size_t kMaxIncludeDepth = 16;
// Everything one parse may read, counting every file at least kFileCost: files that include
// the same file many times over multiply at each level.
constexpr size_t kMaxParsed = 64 * 1024 * 1024;
// Charged on top of the text, so that even empty files use up the budget: 64 MiB / 4096 allows at
// most 16384 of them in one parse.
constexpr size_t kFileCost = 4096;

// Accepts tabs, bytes 0x20 to 0x7F and valid UTF-8 sequences. Other control characters fail, so a
// CR or LF inside a value is refused.
bool ValidText(std::string_view line) {
  for (size_t at = 0; at < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[at]);
    if (c < 0x20 && c != '\t') return false;
    if (c < 0x80) {
      ++at;
      continue;
    }
    size_t length = vx::qsa::text::ValidUtf8Length(line.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A name holds when it is a built-in module or a variable of the current route that is neither
// empty, "0" nor "false" in any case. A leading '!' inverts the result: "!DEBUG" with DEBUG unset
// gives holds = false, negate = true, and so true.
bool ConditionHolds(MaState* state, std::string_view name) {
  bool negate = name.starts_with('!');
  if (negate) name.remove_prefix(1);
  bool holds = IsBuiltInModule(name);
  if (!holds) {
    auto& vars = state->route->data->vars;
    auto found = vars.find(std::string(name));
    holds = found != vars.end() && !found->second.empty() && found->second != "0" &&
            !EqualsIgnoringAsciiCase(found->second, "false");
  }
  return holds != negate;
}

// <If>, <else>, </If>: handled here because they decide which lines run at all.
// Returns 1 when the line was one of them, 0 when it was not, or a negative error.
int Conditional(MaState* state, const std::string& key, std::string_view value) {
  StateData& data = *state->data;
  if (key == "<if") {
    if (value.empty() || value.find_first_of(" \t") != std::string_view::npos) {
      return Fail(state, MPR_ERR_BAD_SYNTAX, "<If> takes one name");
    }
    // Inside a skipped region the condition is not evaluated, and the new block is skipped
    // whatever its name says.
    bool outer = data.skipping;
    PushBlock(state, Block::Kind::kIf, "if");
    data.skipping = outer || !ConditionHolds(state, value);
    return 1;
  }
  if (key == "<else") {
    auto& blocks = data.blocks;
    if (blocks.size() <= data.fileDepth || blocks.back().kind != Block::Kind::kIf ||
        blocks.back().sawElse || !value.empty()) {
      return Fail(state, MPR_ERR_BAD_SYNTAX, "<else> outside an <If> block");
    }
    blocks.back().sawElse = true;
    // Flips the branch unless the whole <If> sits in a skipped region. With outerSkipping false
    // and a true condition, skipping goes from false to true; with outerSkipping true it stays
    // true in both branches.
    data.skipping = blocks.back().outerSkipping || !data.skipping;
    return 1;
  }
  if (key == "</if") {
    if (!value.empty()) return Fail(state, MPR_ERR_BAD_SYNTAX, "closing tags take no arguments");
    int result = PopBlock(state, "if");
    return result < 0 ? result : 1;
  }
  return 0;
}

// Blocks seen while skipping are only counted, so that their closing tags pair up.
int SkippedBlock(MaState* state, const std::string& key) {
  // The key has already lost its '>', so "</route" yields "route", the name that "<route" was
  // pushed under. PopBlock also restores the skipping flag, which was already true when the block
  // was pushed.
  if (key.starts_with("</")) return PopBlock(state, key.substr(2));
  PushBlock(state, Block::Kind::kIf, key.substr(1));
  return 0;
}

// What a start would notice only once it serves: said at the line that causes it.
void WarnAboutLine(MaState* state, const std::string& key, std::string_view expanded) {
  for (size_t at = expanded.find("${env."); at != std::string_view::npos;
       at = expanded.find("${env.", at + 1)) {
    size_t close = expanded.find('}', at);
    if (close == std::string_view::npos) break;
    ReportWarning(state, std::string(expanded.substr(at, close + 1 - at)) +
                             " is not set in the environment and stays as written");
  }
  if ((key == "documents" || key == "documentroot") && state->route->dir) {
    std::error_code ec;
    std::filesystem::path dir(state->route->dir);
    if (!std::filesystem::exists(dir, ec)) {
      ReportWarning(state, "the documents folder \"" + dir.string() + "\" does not exist");
    } else if (!std::filesystem::is_directory(dir, ec)) {
      ReportWarning(state, "the documents \"" + dir.string() + "\" are not a folder");
    }
  }
}

// Runs one line and returns 0 or a negative code, leaving the reason in data.reason for ParseFile
// to log. Blank lines and lines starting with '#' succeed at once; a '#' further along is part of
// the value.
int RunLine(MaState* state, std::string_view line) {
  StateData& data = *state->data;
  line = TrimSpace(line);
  if (line.empty() || line.front() == '#') return 0;
  bool tag = line.front() == '<';
  if (tag) {
    if (line.back() != '>') {
      data.directive = std::string(line.substr(0, line.find_first_of(" \t")));
      return Fail(state, MPR_ERR_BAD_SYNTAX, "block tag without a closing '>'");
    }
    line = TrimSpace(line.substr(0, line.size() - 1));
  }
  size_t split = line.find_first_of(" \t");
  std::string name(line.substr(0, split));
  std::string_view value = split == std::string_view::npos ? "" : TrimSpace(line.substr(split));
  // A closing tag gets its '>' back for messages; an opening tag is shown without it, since its
  // arguments followed the name.
  data.directive = tag && name.starts_with("</") ? name + ">" : name;
  std::string key = ToLowerAscii(name);

  // Must come before the skipping test, or the <else> and </If> that end a skipped region would be
  // skipped themselves.
  if (int handled = Conditional(state, key, value); handled != 0) return handled < 0 ? handled : 0;
  // Skipped lines return before the directive lookup and the expansion, so an <If> can guard
  // directives that are not registered here.
  if (data.skipping) return tag ? SkippedBlock(state, key) : 0;

  auto found = state->appweb->data->directives.find(key);
  if (found == state->appweb->data->directives.end()) {
    return Fail(state, MPR_ERR_BAD_SYNTAX, "unknown directive");
  }
  std::string expanded = ExpandRouteVars(*state->route, value);
  if (expanded.size() > kMaxExpandedLine) {
    return Fail(state, MPR_ERR_WONT_FIT, "line too long once its variables are expanded");
  }
  // Values come from the host and the environment: a line break there would reach, say, a
  // response header.
  if (!ValidText(expanded)) {
    return Fail(state, MPR_ERR_BAD_FORMAT, "a variable's value is not valid UTF-8 text");
  }
  // Cleared so that a handler returning a bare error code is not reported with the reason of an
  // earlier directive.
  data.reason.clear();
  int result = found->second(state, name.c_str(), expanded.c_str());
  // Strings from maTokenize live in the arena, so a handler must copy what it wants to keep past
  // its own call.
  data.arena.clear();
  // Runs after the handler because the folder check reads the route's dir as the directive left
  // it.
  if (result >= 0) WarnAboutLine(state, key, expanded);
  if (result < 0 && data.reason.empty()) {
    data.reason = "the directive failed with error " + std::to_string(result);
  }
  return result < 0 ? result : 0;
}

// Reads the file into text: 0, MPR_ERR_CANT_READ or MPR_ERR_WONT_FIT.
int ReadWhole(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MPR_ERR_CANT_READ;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { ::close(*open); });
  struct stat info {};
  if (::fstat(fd, &info) != 0) return MPR_ERR_CANT_READ;
  // Checked before the buffer is sized, so an oversized file costs no memory.
  if (info.st_size > kMaxFileSize) return MPR_ERR_WONT_FIT;
  text.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return MPR_ERR_CANT_READ;
    // The file became shorter since fstat; the text is cut to what was really read. Bytes appended
    // since then are not read.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  return 0;
}

// Resolves symbolic links and "..", so two spellings of one file compare equal. Returns an empty
// string on failure, with errno set by realpath.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

// The reported flag lasts for the whole parse: later calls log nothing and just hand their code
// back, so one failure passing through several levels gives one message.
int ReportError(MaState* state, int code, const std::string& reason) {
  StateData& data = *state->data;
  if (!data.reported) {
    data.reported = true;
    if (state->lineNumber > 0) {
      mprError("Configuration error in \"%s\" at line %d, directive \"%s\": %s",
               state->filename ? state->filename : "", state->lineNumber, data.directive.c_str(),
               reason.c_str());
    } else {
      mprError("Configuration error in \"%s\": %s", state->filename ? state->filename : "",
               reason.c_str());
    }
  }
  return code;
}

void ReportWarning(MaState* state, const std::string& reason) {
  if (state->lineNumber > 0) {
    mprWarn("Configuration warning in \"%s\" at line %d, directive \"%s\": %s",
            state->filename ? state->filename : "", state->lineNumber,
            state->data->directive.c_str(), reason.c_str());
  } else {
    mprWarn("Configuration warning in \"%s\": %s", state->filename ? state->filename : "",
            reason.c_str());
  }
}

namespace {

// Points the state at an earlier line for the length of one report.
class AtLine {
 public:
  // Borrows the text of file, which must outlive this object. The destructor puts back the file
  // name and line; the directive stays as set here.
  AtLine(MaState* state, const char* directive, const std::string& file, int line)
      : state_(state), filename_(state->filename), line_(state->lineNumber) {
    state->data->directive = directive;
    state->filename = file.c_str();
    state->lineNumber = line;
  }
  ~AtLine() {
    state_->filename = filename_;
    state_->lineNumber = line_;
  }
  AtLine(const AtLine&) = delete;
  AtLine& operator=(const AtLine&) = delete;

 private:
  MaState* state_;
  cchar* filename_;
  int line_;
};

}  // namespace

int ReportErrorAt(MaState* state, const char* directive, const std::string& file, int line,
                  int code, const std::string& reason) {
  AtLine at(state, directive, file, line);
  return ReportError(state, code, reason);
}

void ReportWarningAt(MaState* state, const char* directive, const std::string& file, int line,
                     const std::string& reason) {
  AtLine at(state, directive, file, line);
  ReportWarning(state, reason);
}

int ParseFile(MaState* state, const std::string& path) {
  StateData& data = *state->data;
  std::string full = ResolvePath(state, path);
  // The outermost file has no including line: its own failures name it.
  if (!state->filename) {
    data.filenames.push_back(full);
    state->filename = data.filenames.back().c_str();
    state->lineNumber = 0;
    int result = ParseFile(state, path);
    state->filename = nullptr;
    return result;
  }
  std::string real = Canonical(full);
  if (real.empty()) {
    std::string reason = "cannot open \"" + full + "\": " + std::strerror(errno);
    return ReportError(state, MPR_ERR_CANT_OPEN, reason);
  }
  // Only files still being read are listed, so including one file twice in a row is fine while a
  // loop is caught.
  for (const std::string& open : data.files) {
    if (open == real) {
      return ReportError(state, MPR_ERR_BAD_STATE, "\"" + full + "\" includes itself");
    }
  }
  // The outermost file counts too: with 16 files open, a further include fails.
  if (data.files.size() >= kMaxIncludeDepth) {
    return ReportError(state, MPR_ERR_BAD_STATE, "includes nest too deeply");
  }
  std::error_code ignored;
  // Tested before opening, since opening a FIFO for reading would block until something writes to
  // it.
  if (!std::filesystem::is_regular_file(real, ignored)) {
    return ReportError(state, MPR_ERR_CANT_READ, "\"" + full + "\" is not a file");
  }
  std::string text;
  if (int result = ReadWhole(real, text); result < 0) {
    return ReportError(state, result,
                       result == MPR_ERR_WONT_FIT ? "\"" + full + "\" is too large"
                                                  : "cannot read \"" + full + "\"");
  }
  // Never reduced when a file ends, so repeated includes of one file keep adding up.
  data.parsed += text.size() + kFileCost;
  if (data.parsed > kMaxParsed) {
    return ReportError(
        state, MPR_ERR_WONT_FIT,
        "the configuration with its includes exceeds " + std::to_string(kMaxParsed >> 20) + " MiB");
  }

  cchar* outerName = state->filename;
  int outerLine = state->lineNumber;
  size_t outerDepth = data.fileDepth;
  // Appending to a deque leaves references to its elements valid, so the c_str() pointers held by
  // outer levels survive nested includes.
  data.filenames.push_back(full);
  data.files.push_back(real);
  state->filename = data.filenames.back().c_str();
  // Blocks of the including file lie below this floor and cannot be closed from here. Included
  // inside one open <Route>, the floor is 1, and a stray </Route> finds blocks.size() <= 1 and
  // fails.
  data.fileDepth = data.blocks.size();

  int result = 0;
  std::string_view rest(text);
  state->lineNumber = 0;
  while (result >= 0 && !rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without '\n' is still run, and a trailing '\n' does not produce an extra empty
    // line.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++state->lineNumber;
    // Must precede ValidText, which would reject the '\r' of a CRLF ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    data.directive.clear();
    if (line.size() > kMaxLine) {
      result = ReportError(state, MPR_ERR_WONT_FIT, "line too long");
    } else if (!ValidText(line)) {
      result = ReportError(state, MPR_ERR_BAD_FORMAT, "not valid UTF-8 text");
    } else if ((result = RunLine(state, line)) < 0) {
      result = ReportError(state, result, data.reason);
    }
  }
  // Only the innermost open block is named. After an earlier error this is passed over, as blocks
  // are then expected to be open.
  if (result >= 0 && data.blocks.size() > data.fileDepth) {
    const Block& open = data.blocks.back();
    data.directive = "<" + open.name;
    result = ReportError(state, MPR_ERR_BAD_SYNTAX,
                         "block opened at line " + std::to_string(open.line) + " is not closed");
  }

  // Done on failure too, so the including file continues or reports with its own name, line and
  // block floor.
  data.files.pop_back();
  data.fileDepth = outerDepth;
  state->filename = outerName;
  state->lineNumber = outerLine;
  return result;
}

}  // namespace appweb
