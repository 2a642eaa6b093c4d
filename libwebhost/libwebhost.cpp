/*
 * Supplies the exported factory; each call allocates a separate server for the caller.
 */
#include "libwebhost/libwebhost.h"

#include "webserver/internal/KDAppwebInterface.h"

extern "C" LIBWEBHOST_API vx::webserver::IWebServer* GetIWebServer() {
  return new vx::webserver::internal::KDAppwebInterface();
}
