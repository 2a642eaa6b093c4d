// libwebhost.so exports its two entry points and nothing else of its own.
#include "libwebhost/libwebhost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Gets its answer by running nm on the library and keeping the third column of each output line,
// the symbol name; a line with fewer than three fields adds nothing. If the pipe cannot be opened
// the set comes back empty, so a caller has to check for that.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> symbols;
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return symbols;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) symbols.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return symbols;
}

// Type information of our own classes may cross the boundary; nothing else may.
bool IsOwnTypeInformation(const std::string& symbol) {
  // These are the Itanium ABI manglings of typeinfo objects and typeinfo names inside namespace
  // vx. Searching from position 0 accepts them as a prefix only.
  return symbol.rfind("_ZTIN2vx", 0) == 0 || symbol.rfind("_ZTSN2vx", 0) == 0;
}

TEST(LibraryExports, ExactlyTheEntryPoints) {
  std::set<std::string> symbols = DefinedDynamicSymbols(WEBHOST_LIBRARY_PATH);
  ASSERT_FALSE(symbols.empty());
  std::set<std::string> expected = {"GetIWebServer"};
#if WEBHOST_WITH_CERTIFICATES
  expected.insert("createDefaultSelfSignedCertificateIfNeeded");
#endif
  std::set<std::string> entryPoints;
  for (const std::string& symbol : symbols) {
    if (IsOwnTypeInformation(symbol)) continue;
    EXPECT_TRUE(expected.count(symbol)) << "unexpected export: " << symbol;
    entryPoints.insert(symbol);
  }
  // The loop names each stray symbol; this comparison also catches an entry point that is absent.
  EXPECT_EQ(entryPoints, expected);
}

}  // namespace
