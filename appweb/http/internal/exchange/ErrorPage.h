#pragma once

#include <string>
#include <string_view>

namespace appweb::http {

// The reason phrase of a status code ("Not Found"); "Unknown" for codes without one.
std::string_view ReasonPhrase(int status);

// Appends the short HTML body sent with an error status. It names only the status: no path,
// request text or internal detail reaches the client.
void AppendErrorBody(std::string& out, int status);

}  // namespace appweb::http
