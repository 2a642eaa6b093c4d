#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>

namespace appweb::http {

// The limits that bound one request while it is read.
struct RequestLimits {
  uint64_t maxBody = 0;       // 0: no limit
  uint32_t maxHeader = 8192;  // request line and fields, in bytes
  uint32_t maxHeaderLines = 64;
  uint32_t maxUri = 4096;
};

// What the server keeps of a request. The strings keep their capacity from request to request
// so that a keep-alive connection parses without allocating.
struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string methodText;
  std::string target;
  int version = 11;
  std::string host;
  int hostFields = 0;
  bool expectContinue = false;
  bool badExpect = false;
  std::string ifMatch;
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  std::string ifUnmodifiedSince;
  std::string ifRange;
  std::string range;
  uint32_t headerLines = 0;
  uint64_t bodyBytes = 0;
  int refusal = 0;  // status chosen by a callback that stopped the parse

  void Reset();
};

// A Beast parser that fills a Request, discards the body while counting it, and stops with a
// precise status for the limits Beast does not know (URI length, number of header lines).
// A parser reads one message; make a new one for the next request of the connection.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& request, const RequestLimits& limits);

  // The status to refuse the request with after `put` failed with `ec`.
  int RefusalStatus(const boost::beast::error_code& ec, bool requestLineComplete) const;

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const& length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  Request& request_;
  const RequestLimits& limits_;
};

}  // namespace appweb::http
