#pragma once
// libwebhost: the two entry points of libwebhost.so.
//
// GetIWebServer makes a web server object (see webserver/IWebServer.h); the host disposes of it
// with IWebServer::Release. createDefaultSelfSignedCertificateIfNeeded makes sure the machine's
// certificate store holds the default TLS key and self-signed certificate.
// A host that loads the library with dlopen looks both up by these names (C linkage).

#include "webserver/IWebServer.h"

#if defined(__GNUC__)
#define LIBWEBHOST_API __attribute__((visibility("default")))
#else
#define LIBWEBHOST_API
#endif

extern "C" {

// A new, stopped web server object. Starts nothing; never returns null.
LIBWEBHOST_API vx::webserver::IWebServer* GetIWebServer();

// Creates the default key and self-signed certificate when the store has none. Its outcome
// shows in the store and in trace lines.
LIBWEBHOST_API void createDefaultSelfSignedCertificateIfNeeded();

// The types a host uses with dlsym.
using GetIWebServerFunction = vx::webserver::IWebServer* (*)();
using CreateDefaultCertificateFunction = void (*)();
}
