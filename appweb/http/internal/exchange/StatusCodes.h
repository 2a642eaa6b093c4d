/*
 * Names the status codes as plain int constants, so that int status members and functions
 * returning int take them without a cast.
 */
#pragma once
// The HTTP status codes the server answers with.

namespace appweb::http {

inline constexpr int kOk = 200;
inline constexpr int kPartial = 206;
inline constexpr int kMovedPermanently = 301;
// Response::Serialize writes no Content-Length for this status.
inline constexpr int kNotModified = 304;
inline constexpr int kPermanentRedirect = 308;
// ParseRequestTarget returns this for each target it refuses; being nonzero, it cannot be mistaken
// for kTargetOk.
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kPreconditionFailed = 412;
inline constexpr int kPayloadTooLarge = 413;
inline constexpr int kUriTooLong = 414;
inline constexpr int kRangeNotSatisfiable = 416;
inline constexpr int kExpectationFailed = 417;
inline constexpr int kMisdirectedRequest = 421;
inline constexpr int kTooManyRequests = 429;
inline constexpr int kHeaderTooLarge = 431;
inline constexpr int kInternalError = 500;
inline constexpr int kNotImplemented = 501;
inline constexpr int kServiceUnavailable = 503;
inline constexpr int kVersionNotSupported = 505;

}  // namespace appweb::http
