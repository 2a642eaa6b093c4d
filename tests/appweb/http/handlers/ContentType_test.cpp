#include "appweb/http/internal/handlers/ContentType.h"

#include <gtest/gtest.h>

#include <string>

#include "appweb/http/internal/handlers/MimeTypes.h"

namespace appweb::http {
namespace {

// Names asked for one after another on one thread, as a server sends them: each gets the type
// the system table gives it, whatever was asked just before (names of one length included).
TEST(ContentTypeTest, EachNameGetsItsOwnTypeWhateverCameBefore) {
  const std::string longName = std::string(80, 'x') + ".html";
  const std::string names[] = {"a.css", "a.css", "b.png", "a.css",  "a.bin", "page.html",
                               "a.jpg", "noext", "A.CSS", longName, "y.css", longName};
  Exchange x;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MediaTypeFor(x, name), MimeTypes::System().ForPath(name, "application/octet-stream"));
  }
  EXPECT_EQ(MediaTypeFor(x, "a.css"), "text/css");
  EXPECT_EQ(MediaTypeFor(x, "b.png"), "image/png");
  EXPECT_EQ(MediaTypeFor(x, "noext"), "application/octet-stream");
}

}  // namespace
}  // namespace appweb::http
