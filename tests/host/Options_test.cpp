/*
 * Feeds argument lists, without a program name, to ParseOptions and checks which alternative it
 * returns, an Options or a UsageError. Two helpers each unwrap one alternative and make the other
 * show up as a test failure, so the tests compare plain fields or message texts.
 */
#include "host/Options.h"

#include <gtest/gtest.h>

namespace webhost {
namespace {

// A refused command line records a non-fatal failure and yields default Options, so std::get is
// never reached with the wrong alternative.
Options Parse(std::vector<std::string> args) {
  auto parsed = ParseOptions(args);
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<Options>(parsed);
}

// The text "(parsed)" equals no expected message, so a line accepted by mistake fails the
// comparison.
std::string ErrorOf(std::vector<std::string> args) {
  auto parsed = ParseOptions(args);
  auto* error = std::get_if<UsageError>(&parsed);
  return error ? error->message : "(parsed)";
}

TEST(OptionsTest, ReadsEveryOptionInBothSpellings) {
  const Options options = Parse({"--home", "/srv/h", "--port=9000", "--docs", "d", "--log=x.log",
                                 "--no-register", "--no-certificate", "--library", "lib.so",
                                 "--pid-file=run/w.pid", "a.conf", "b.conf"});
  EXPECT_EQ(options.home, "/srv/h");
  EXPECT_EQ(options.port, 9000);
  EXPECT_EQ(options.docs, "d");
  EXPECT_EQ(options.logFile, "x.log");
  EXPECT_EQ(options.library, "lib.so");
  EXPECT_EQ(options.pidFile, "run/w.pid");
  EXPECT_FALSE(options.registerServers);
  EXPECT_FALSE(options.provisionCertificate);
  EXPECT_FALSE(options.checkOnly);
  EXPECT_EQ(options.configs, (std::vector<std::string>{"a.conf", "b.conf"}));
}

TEST(OptionsTest, DefaultsRegisterAndProvision) {
  const Options options = Parse({"--check", "a.conf"});
  EXPECT_TRUE(options.checkOnly);
  EXPECT_TRUE(options.registerServers);
  EXPECT_TRUE(options.provisionCertificate);
  EXPECT_FALSE(options.port.has_value());
  EXPECT_FALSE(options.pidFile.has_value());
}

TEST(OptionsTest, DoubleDashEndsOptions) {
  EXPECT_EQ(Parse({"--", "--odd-name.conf"}).configs, std::vector<std::string>{"--odd-name.conf"});
}

TEST(OptionsTest, HelpAndVersionNeedNoFile) {
  // Neither line names a configuration file, which without these options is an error, as the empty
  // list in RefusesBadCommandLines shows.
  EXPECT_TRUE(Parse({"--help"}).help);
  EXPECT_TRUE(Parse({"-V"}).version);
}

TEST(OptionsTest, RefusesBadCommandLines) {
  // Ports 0 and 65536 lie just outside the range, and "80x" shows that trailing text is refused,
  // not cut off; "--docs=" counts as a missing value, just like an option that ends the line.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no configuration file given"},
      {{"--port", "0", "a.conf"}, "--port needs a number from 1 to 65535, not '0'"},
      {{"--port", "65536", "a.conf"}, "--port needs a number from 1 to 65535, not '65536'"},
      {{"--port", "80x", "a.conf"}, "--port needs a number from 1 to 65535, not '80x'"},
      {{"a.conf", "--home"}, "--home needs a value"},
      {{"--docs=", "a.conf"}, "--docs needs a value"},
      {{"a.conf", "--pid-file"}, "--pid-file needs a value"},
      {{"--bogus", "a.conf"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.args), c.message);
}

}  // namespace
}  // namespace webhost
