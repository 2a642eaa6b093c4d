// Any bytes as a request head: the handler must answer with a well-formed status, keep its
// log summary printable, and leave entries it was not asked to touch alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "peers/servicelocator/RequestHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servicelocatord;
  ServiceTree tree(8);
  tree.Publish("keep", "HTTP/1.0 200 OK\r\n\r\nMapping=1\r\n");
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const Reply reply = HandleRequest(tree, head, RequestLimits{64, 64}, "127.0.0.1");
  if (reply.status != 200 && reply.status != 400 && reply.status != 403 && reply.status != 404 &&
      reply.status != 503) {
    std::abort();
  }
  if (reply.bytes.rfind("HTTP/1.0 ", 0) != 0 && !reply.listing) std::abort();
  for (const char c : reply.summary) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  if ((reply.status == 400 || reply.status == 403) && tree.Lookup("keep") == std::nullopt) {
    std::abort();
  }
  return 0;
}
