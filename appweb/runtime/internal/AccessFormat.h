#pragma once
// Access log lines: what one finished exchange contributes (AccessRecord) and the Apache-style
// format that turns it into one line (AccessFormat).
//
// Codes: %h %a remote address, %l "-", %u remote user, %t start time "[10/Oct/2000:13:55:36
// -0700]" (local time), %r request line, %m method, %U path, %q query ("?..." or ""), %H
// protocol, %s %>s status, %b body bytes ("-" for none), %B body bytes, %D duration in
// microseconds, %T in seconds, %{Name}i request header, %{Name}o response header, %% a percent
// sign. Every text taken from the exchange is escaped: '"' and '\' get a backslash, control
// characters and bytes outside printable ASCII become \xHH, so no value can end a field or a
// line. Thread-safe once made (format is const).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appweb/mpr.h"
#include "qsa/Text.h"

namespace appweb {

// Reads a header by name (case-insensitive): its value, or nullopt when absent.
struct FieldLookup {
  using Find = std::optional<std::string_view> (*)(const void* fields, std::string_view name);
  const void* fields = nullptr;
  Find find = nullptr;

  std::optional<std::string_view> operator()(std::string_view name) const {
    return find ? find(fields, name) : std::nullopt;
  }
  // A lookup over a range of name/value pairs (anything with .first and .second that
  // convert to std::string_view); fields must outlive the lookup.
  template <class Fields>
  static FieldLookup over(const Fields& fields) {
    return {&fields, [](const void* all, std::string_view name) -> std::optional<std::string_view> {
              for (const auto& field : *static_cast<const Fields*>(all)) {
                if (vx::qsa::text::EqualsIgnoringAsciiCase(field.first, name)) {
                  return std::string_view(field.second);
                }
              }
              return std::nullopt;
            }};
  }
};

struct AccessRecord {
  std::string_view remoteAddress;
  std::string_view remoteUser;
  std::chrono::system_clock::time_point started;
  // The request line's pieces as received (empty when the request had none).
  std::string_view method;
  std::string_view target;
  std::string_view protocol;
  int status = 0;
  int64 bodyBytes = 0;
  std::chrono::microseconds duration{0};
  FieldLookup requestHeaders;
  FieldLookup responseHeaders;
};

class AccessFormat {
 public:
  // Apache's combined log format.
  static constexpr std::string_view kCombined =
      R"(%h %l %u %t "%r" %>s %b "%{Referer}i" "%{User-Agent}i")";

  // The format for text, or nullopt with the reason in *error.
  static std::optional<AccessFormat> parse(std::string_view text, std::string* error);

  // Appends the record's line, '\n' included, to out.
  void format(const AccessRecord& record, std::string& out) const;

 private:
  enum class Code {
    kLiteral,
    kRemoteAddress,
    kIdent,
    kRemoteUser,
    kTime,
    kRequestLine,
    kMethod,
    kPath,
    kQuery,
    kProtocol,
    kStatus,
    kBytesOrDash,
    kBytes,
    kMicroseconds,
    kSeconds,
    kRequestHeader,
    kResponseHeader,
  };
  struct Piece {
    Code code;
    std::string text;  // kLiteral: the text; headers: the header name
  };

  std::vector<Piece> pieces_;
};

// Appends value to out with the escaping described above.
void AppendEscaped(std::string& out, std::string_view value);

}  // namespace appweb
