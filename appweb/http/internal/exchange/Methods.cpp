/*
 * Answers two questions about methods by exact, case-sensitive comparison: whether a name is in
 * the known list, and which of the served methods a route permits.
 */
#include "appweb/http/internal/exchange/Methods.h"

#include <algorithm>

namespace appweb::http {
namespace {

constexpr std::string_view kKnownMethods[] = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
                                              "PATCH",   "POST",   "PUT", "TRACE"};
constexpr std::string_view kServedMethods[] = {"GET", "HEAD", "OPTIONS"};

}  // namespace

bool IsKnownMethod(std::string_view method) {
  return std::find(std::begin(kKnownMethods), std::end(kKnownMethods), method) !=
         std::end(kKnownMethods);
}

void AllowedByRoute(const std::vector<std::string>& routeMethods, std::string& out) {
  out.clear();
  for (std::string_view method : kServedMethods) {
    // An empty route list permits every served method. The order follows kServedMethods, so a
    // route listing HEAD, POST and GET yields "GET, HEAD".
    if (!routeMethods.empty() &&
        std::find(routeMethods.begin(), routeMethods.end(), method) == routeMethods.end()) {
      continue;
    }
    if (!out.empty()) out += ", ";
    out += method;
  }
}

}  // namespace appweb::http
