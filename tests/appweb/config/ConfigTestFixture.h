/*
 * Gives each test a fresh runtime whose log goes to a file in the test's own folder; configure
 * writes and parses main.conf there, and errorLines reads back what was logged. Tests that loop
 * over cases call TearDown and SetUp themselves, so the pair has to work repeatedly in one
 * process. The members are public so that check functions outside the class can use them.
 */
#pragma once
// A runtime, an instance with one server, a scratch folder for configuration files, and the
// error lines the parse logs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appweb/appweb.h"

namespace appweb::test {

namespace fs = std::filesystem;

template <class T>
T* item(MprList* list, int index) {
  return static_cast<T*>(mprGetItem(list, index));
}

class ConfigTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Together with the process id this names a new folder for each SetUp, also when several test
    // processes run side by side.
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("appweb-config-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(dir_);
    ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
    appweb_ = maCreateAppweb();
    ASSERT_NE(appweb_, nullptr);
    mprAddRoot(appweb_);
    server_ = maCreateServer(appweb_, "default");
    ASSERT_NE(server_, nullptr);
    log_ = dir_ / "test.log";
    // The file must exist first, as the open below has no O_CREAT.
    std::ofstream(log_).close();
    mprSetLogFile(mprOpenFile(log_.c_str(), O_WRONLY | O_APPEND, 0664));
  }

  void TearDown() override {
    // Ends the runtime before the folder with its files is removed.
    mprDestroy(0);
    fs::remove_all(dir_);
  }

  void write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    // Lets a name such as "logs/.keep" create a folder.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Writes main.conf and configures the server from it, as the host does.
  int configure(const std::string& text) {
    write("main.conf", text);
    return maConfigureServer(server_, (dir_ / "main.conf").c_str(), dir_.c_str(), nullptr, nullptr,
                             0);
  }

  std::vector<std::string> errorLines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.find(" error ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::string path(const std::string& name) const {
    return (dir_ / name).lexically_normal().string();
  }

  HttpEndpoint* endpoint(int index) { return item<HttpEndpoint>(server_->endpoints, index); }
  HttpRoute* route(HttpHost* host, int index) { return item<HttpRoute>(host->routes, index); }
  HttpRoute* defaultRoute() { return route(server_->defaultHost, 0); }

  fs::path dir_;
  fs::path log_;
  MaAppweb* appweb_ = nullptr;
  MaServer* server_ = nullptr;
};

}  // namespace appweb::test
