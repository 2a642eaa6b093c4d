/*
 * Builds the HTML index of a directory. The entries are read through the open descriptor and
 * sorted before any of the page is written, so a directory that cannot be read still gets a plain
 * 403. Names are URL-escaped and then HTML-escaped in links, but only HTML-escaped as text.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#include "appweb/http/internal/exchange/HttpDate.h"
#include "appweb/http/internal/exchange/StatusCodes.h"
#include "appweb/http/internal/handlers/Handlers.h"
#include "qsa/Text.h"

namespace appweb::http {
namespace {

struct Entry {
  std::string name;
  bool directory;
  uint64_t size;
  std::time_t mtime;
};

// The entries of the directory, sorted by name; false when it cannot be read.
bool ReadEntries(FileHandle fd, std::vector<Entry>& entries) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return false;
  // From here closedir closes the descriptor; keeping it in `fd` too would close it twice.
  fd.release();
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Flags of 0 follow symbolic links, so a link to a directory is listed as a directory. A
    // dangling link, or an entry removed since readdir, is left out.
    if (::fstatat(::dirfd(dir), d->d_name, &st, 0) != 0) continue;
    entries.push_back(
        {std::string(name), S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size), st.st_mtime});
  }
  ::closedir(dir);
  // Compares bytes, so "B" sorts before "a".
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

void AppendRow(std::string& out, const Entry& e, std::string& link) {
  char date[kHttpDateLength];
  char number[24];
  link.clear();
  AppendEscapedPath(link, e.name);
  // The slash spares the client the redirect that ServeDirectory would send.
  if (e.directory) link += '/';
  out += "<tr><td><a href=\"";
  vx::qsa::text::AppendHtmlEscaped(out, link);
  out += "\">";
  vx::qsa::text::AppendHtmlEscaped(out, e.name);
  if (e.directory) out += '/';
  out += "</a></td><td>";
  FormatHttpDate(e.mtime, date);
  out.append(date, kHttpDateLength);
  out += "</td><td>";
  if (e.directory) {
    out += '-';
  } else {
    // Cannot run out of room: a 64-bit size has at most 20 digits.
    auto end = std::to_chars(number, number + sizeof number, e.size).ptr;
    out.append(number, end);
  }
  out += "</td></tr>\r\n";
}

}  // namespace

void ServeListing(Exchange& x, FileHandle fd) {
  std::vector<Entry> entries;
  if (!ReadEntries(std::move(fd), entries)) {
    AnswerError(x, kForbidden);
    return;
  }
  const std::string& path = x.target.path;
  std::string& out = x.response.body;
  out += "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Index of ";
  vx::qsa::text::AppendHtmlEscaped(out, path);
  out += "</title></head>\r\n<body><h1>Index of ";
  vx::qsa::text::AppendHtmlEscaped(out, path);
  out += "</h1>\r\n<table>\r\n<tr><th>Name</th><th>Last modified</th><th>Size</th></tr>\r\n";
  if (path != "/") out += "<tr><td><a href=\"../\">Parent Directory</a></td></tr>\r\n";
  std::string link;
  for (const auto& e : entries) AppendRow(out, e, link);
  out += "</table></body></html>\r\n";
  x.response.status = kOk;
  x.response.Add("Content-Type", kHtmlType);
}

}  // namespace appweb::http
