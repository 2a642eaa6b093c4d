/*
 * Checks which endpoint SharedAddress reports as colliding with an earlier server, and how its
 * text names both sides.
 */
#include "host/ConfigurationSummary.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

TEST(SharedAddressTest, FindsTheAddressesTwoServersCannotBothListenOn) {
  // The second endpoint has an empty address, which means every address and is printed as "*", so
  // overlap can be tried in both directions.
  const ServerSummary earlier{"First", {{"127.0.0.1", 8080, false}, {"", 8443, true}}};
  const struct {
    const char* name;
    EndpointSummary endpoint;
    std::optional<std::string> shared;
  } cases[] = {
      {"same address and port",
       {"127.0.0.1", 8080, false},
       "127.0.0.1:8080 (\"First\" listens on 127.0.0.1:8080)"},
      {"one address inside every address",
       {"127.0.0.1", 8443, false},
       "127.0.0.1:8443 (\"First\" listens on *:8443)"},
      {"every address over one",
       {"::", 8080, false},
       "[::]:8080 (\"First\" listens on 127.0.0.1:8080)"},
      {"another address", {"127.0.0.2", 8080, false}, std::nullopt},
      {"another port", {"127.0.0.1", 8081, false}, std::nullopt},
      {"the system's choice", {"", 0, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Port 9000 collides with nothing, so a reported address proves that the search goes past a
    // server's first endpoint.
    const ServerSummary server{"Second", {{"127.0.0.3", 9000, false}, c.endpoint}};
    EXPECT_EQ(SharedAddress(server, {earlier}), c.shared) << c.name;
  }
  EXPECT_EQ(SharedAddress({"Alone", {{"", 8080, false}}}, {}), std::nullopt);
}

}  // namespace
}  // namespace webhost
