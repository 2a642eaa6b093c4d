/*
 * Fills a Request from the callbacks Beast makes while it parses one message: first the request
 * line, then each field, then the end of the header, then the body, which is counted and dropped.
 * A callback that wants to stop the parse sets an error code, which Beast hands back to the
 * caller, and records the exact status in `refusal`. RefusalStatus later turns the two into the
 * answer, so it must be asked before the Request is reset.
 */
#include "appweb/http/internal/RequestParser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "appweb/http/internal/StatusCodes.h"

namespace appweb::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

void Request::Reset() {
  method = bhttp::verb::unknown;
  methodText.clear();
  target.clear();
  version = 11;
  host.clear();
  hostFields = 0;
  expectContinue = false;
  badExpect = false;
  ifMatch.clear();
  ifNoneMatch.clear();
  ifModifiedSince.clear();
  ifUnmodifiedSince.clear();
  ifRange.clear();
  range.clear();
  headerLines = 0;
  bodyBytes = 0;
  refusal = 0;
}

// Both arguments are kept by reference and must outlive the parser. The reset matters because
// headerLines counts up and repeated fields are appended, so leftovers would mix with the new
// request.
RequestParser::RequestParser(Request& request, const RequestLimits& limits)
    : request_(request), limits_(limits) {
  request_.Reset();
  header_limit(limits.maxHeader);
  if (limits.maxBody == 0) {
    // Beast applies a default body limit of its own, so "no limit" has to be set explicitly.
    body_limit(boost::none);
  } else {
    body_limit(limits.maxBody);
  }
  // Eager parsing lets one call to `put` go on past the header into the body instead of returning
  // after each element.
  eager(true);
}

int RequestParser::RefusalStatus(const beast::error_code& ec, bool requestLineComplete) const {
  // A recorded refusal comes first because callbacks borrow the nearest Beast error: an overlong
  // target is reported as bad_target, which would otherwise end as kBadRequest.
  if (request_.refusal != 0) return request_.refusal;
  // The limit covers request line and fields together, so reaching it before the request line is
  // complete means that the target is what was too long.
  if (ec == bhttp::error::header_limit) {
    return requestLineComplete ? kHeaderTooLarge : kUriTooLong;
  }
  if (ec == bhttp::error::body_limit) return kPayloadTooLarge;
  if (ec == bhttp::error::bad_version) return kVersionNotSupported;
  return kBadRequest;
}

void RequestParser::on_request_impl(bhttp::verb method, beast::string_view methodText,
                                    beast::string_view target, int version, beast::error_code& ec) {
  if (target.size() > limits_.maxUri) {
    request_.refusal = kUriTooLong;
    ec = bhttp::error::bad_target;
    return;
  }
  if (version != 10 && version != 11) {
    request_.refusal = kVersionNotSupported;
    ec = bhttp::error::bad_version;
    return;
  }
  request_.method = method;
  request_.methodText.assign(methodText.data(), methodText.size());
  request_.target.assign(target.data(), target.size());
  request_.version = version;
}

void RequestParser::on_response_impl(int, beast::string_view, int, beast::error_code& ec) {
  ec = bhttp::error::bad_method;
}

void RequestParser::on_field_impl(bhttp::field name, beast::string_view, beast::string_view value,
                                  beast::error_code& ec) {
  // The count is raised before the comparison, so with a limit of 64 the 65th line stops the
  // parse.
  if (++request_.headerLines > limits_.maxHeaderLines) {
    request_.refusal = kHeaderTooLarge;
    ec = bhttp::error::header_limit;
    return;
  }
  auto store = [&](std::string& slot) {
    // Repeated list fields are combined as the protocol allows.
    if (!slot.empty()) slot += ", ";
    slot.append(value.data(), value.size());
  };
  switch (name) {
    case bhttp::field::host:
      // A later Host overwrites an earlier one; the count is what lets on_header_impl refuse the
      // repetition.
      ++request_.hostFields;
      request_.host.assign(value.data(), value.size());
      break;
    case bhttp::field::expect:
      if (beast::iequals(value, "100-continue")) {
        request_.expectContinue = true;
      } else {
        request_.badExpect = true;
      }
      break;
    case bhttp::field::if_match:
      store(request_.ifMatch);
      break;
    case bhttp::field::if_none_match:
      store(request_.ifNoneMatch);
      break;
    case bhttp::field::if_modified_since:
      request_.ifModifiedSince.assign(value.data(), value.size());
      break;
    case bhttp::field::if_unmodified_since:
      request_.ifUnmodifiedSince.assign(value.data(), value.size());
      break;
    case bhttp::field::if_range:
      request_.ifRange.assign(value.data(), value.size());
      break;
    case bhttp::field::range:
      store(request_.range);
      break;
    default:
      break;
  }
}

void RequestParser::on_header_impl(beast::error_code& ec) {
  // Version 1.1 needs exactly one Host, while 1.0 may omit it. This can be judged only once all
  // header fields have been seen.
  if (request_.hostFields > 1 || (request_.version == 11 && request_.hostFields == 0)) {
    request_.refusal = kBadRequest;
    ec = bhttp::error::bad_field;
    return;
  }
  if (request_.badExpect) {
    request_.refusal = kExpectationFailed;
    ec = bhttp::error::bad_field;
  }
}

void RequestParser::on_body_init_impl(boost::optional<std::uint64_t> const&, beast::error_code&) {}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
  request_.bodyBytes += body.size();
  // Returning the full size tells Beast that every byte was consumed.
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                              beast::error_code&) {
  request_.bodyBytes += body.size();
  return body.size();
}

void RequestParser::on_finish_impl(beast::error_code&) {}

}  // namespace appweb::http
