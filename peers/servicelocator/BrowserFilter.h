#pragma once

// Tells requests that a web browser sent on behalf of some page from the requests of local
// programs. Publish and delete are plain GETs, so without this any page a local browser opens
// could rewrite the tree, by a cross-site request or by DNS rebinding. Programs such as the
// library's client send no header fields at all and always pass.
//
// Refused: any Origin field; a Sec-Fetch-Site other than "same-origin" or "none"; a Host that
// names neither a loopback host (localhost, 127.0.0.0/8, [::1]) nor the address the request came
// in on, with or without a port.

#include <optional>
#include <string>
#include <string_view>

#include "peers/servicelocator/RequestHead.h"

namespace servicelocatord {

// Why the request is refused, for the log (printable ASCII only), or null when it may proceed.
// `localAddress` is the address the connection was accepted on, in its usual text form.
std::optional<std::string> BrowserRefusal(const RequestHead& head, std::string_view localAddress);

// Whether a Host field value names a loopback host or `localAddress`.
bool IsAcceptedHost(std::string_view host, std::string_view localAddress);

}  // namespace servicelocatord
