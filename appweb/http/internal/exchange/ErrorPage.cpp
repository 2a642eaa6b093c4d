/*
 * Supplies the fixed wording for HTTP statuses: one function maps a code to its phrase, the other
 * builds a small HTML page around it. The phrases are string literals, so the returned views stay
 * valid for the whole run and need no owner.
 */
#include "appweb/http/internal/exchange/ErrorPage.h"

namespace appweb::http {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // A code not listed above still gets a non-empty phrase: 418 reads "418 Unknown" in the
      // page.
      return "Unknown";
  }
}

// Appends without clearing, so earlier content of out stays in front. Only the number and a
// literal phrase are inserted, so nothing needs HTML escaping; 404 puts "404 Not Found" in both
// title and heading.
void AppendErrorBody(std::string& out, int status) {
  std::string_view reason = ReasonPhrase(status);
  std::string code = std::to_string(status);
  out += "<!DOCTYPE html>\r\n<html><head><title>";
  out += code;
  out += ' ';
  out += reason;
  out += "</title></head>\r\n<body><h1>";
  out += code;
  out += ' ';
  out += reason;
  out += "</h1></body></html>\r\n";
}

}  // namespace appweb::http
