/*
 * Lists the address of the embedded record, not a copy, so the object must outlive its listing.
 */
#include "appweb/http/internal/transport/HostRecord.h"

#include "appweb/mpr.h"

namespace appweb::http {

void HostRecord::Publish(Http* http) {
  if (http != nullptr) mprAddItem(http->connections, &record_);
}

void HostRecord::Withdraw(Http* http) {
  if (http != nullptr) mprRemoveItem(http->connections, &record_);
}

}  // namespace appweb::http
