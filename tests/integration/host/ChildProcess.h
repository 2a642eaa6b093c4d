#pragma once
// A program run by a test: its standard output and error go to files the test can read while
// it runs; the destructor kills and reaps it if the test did not.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Starts program with arguments; environment entries with an empty value are removed.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& logDir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until standard output holds `count` lines that contain `text`; false on timeout or
  // when the program exits first.
  bool WaitForOutput(const std::string& text, int count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

  void Signal(int signal) const;
  pid_t pid() const { return pid_; }

  // Waits for the exit: the exit code, 128 + signal when killed, -1 on timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string outPath_;
  std::string errPath_;
};

// Runs a program to its end: exit code, with its output and errors.
struct RunResult {
  int exitCode;
  std::string output;
  std::string errors;
};
RunResult RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const std::string& logDir);
