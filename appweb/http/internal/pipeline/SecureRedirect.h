#pragma once
// Sending a request to the same URL over HTTPS, and the parts of the request's own URL that
// redirects are built from.

#include <string>
#include <string_view>

#include "appweb/http/internal/exchange/Exchange.h"

namespace appweb::http {

// Answers with a redirect to the request's URL over HTTPS: the host's CanonicalName (else the
// request's host), the port of the first secure endpoint that serves the host (left out when
// it is 443), and the path and query exactly as the client sent them. 301 for GET and HEAD,
// 308 for every other method, so that the client repeats the method and its body. When no
// secure endpoint serves the host the answer is 403: the resource is not to be had over plain
// HTTP. Always answers (returns Next::kAnswered).
// REQUIRES: x.host is set; the request came over plain HTTP.
Next SecureRedirect(Exchange& x);

// The name a redirect gives the host: its CanonicalName when set, else the request's host
// (absolute-form authority or Host, without the port), else the endpoint's address.
// REQUIRES: x.host is set.
std::string_view RedirectHost(const Exchange& x);

// Appends the request's path and query as sent ("/a%20b?q=1"), also for an absolute-form
// target.
void AppendRequestUri(std::string& url, const Exchange& x);

// Appends `host` to `url`, in brackets when it is an IPv6 address.
void AppendHost(std::string& url, std::string_view host);

}  // namespace appweb::http
