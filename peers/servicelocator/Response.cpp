/*
 * Builds a reply head by plain concatenation and ends it with the blank line, so the body can
 * follow directly.
 */
#include "peers/servicelocator/Response.h"

namespace servicelocatord {

std::string ResponseHead(int status, std::string_view reason, std::string_view contentType,
                         std::optional<std::size_t> contentLength) {
  std::string head = "HTTP/1.0 " + std::to_string(status) + ' ';
  head.append(reason);
  head += "\r\nServer: Service Locator\r\nPragma: no-cache\r\nConnection: Close\r\n";
  // A length of 0 still writes the header; only an absent one omits it.
  if (contentLength) head += "Content-Length: " + std::to_string(*contentLength) + "\r\n";
  head += "Content-Type: ";
  head.append(contentType);
  head += "\r\n\r\n";
  return head;
}

}  // namespace servicelocatord
