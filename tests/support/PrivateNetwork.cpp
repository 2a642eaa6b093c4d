/*
 * Runs the current test a second time in a child process inside new namespaces and turns its exit
 * status and output into a result. An environment variable set for the child makes the second
 * entry return kInside, which stops it from starting yet another child.
 */
#include "tests/support/PrivateNetwork.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr char kInsideVariable[] = "WEBHOST_TEST_IN_PRIVATE_NETWORK";

}  // namespace

PrivateNetworkRun RunInPrivateNetwork() {
  if (std::getenv(kInsideVariable) != nullptr) return {PrivateNetworkRun::kInside, ""};
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) {
    return {PrivateNetworkRun::kUnavailable, ""};
  }
  // The path is read before unsharing: inside a user namespace /proc/self/exe of the parent
  // may not be executable.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  // The shell receives the binary as $0 and the filter as its argument. Its exec hands the test's
  // own exit status to pclose, and a failing "ip link" ends the run as kFailed.
  const std::string command = std::string(kInsideVariable) +
                              "=1 unshare -rn sh -c 'ip link set lo up && exec \"$0\" \"$@\"' '" +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=" + info->test_suite_name() + "." + info->name() +
                              " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {PrivateNetworkRun::kUnavailable, ""};
  PrivateNetworkRun run{PrivateNetworkRun::kFailed, ""};
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  // A child killed by a signal has no exit status and stays kFailed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.outcome = PrivateNetworkRun::kPassed;
  return run;
}
