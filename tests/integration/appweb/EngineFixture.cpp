/*
 * Builds one engine runtime around each test and tears it down again, with its files and log below
 * a fresh folder in /tmp. SetUp has to run first, because it makes dir_, docs_ and the appweb_
 * instance that StartServer builds on. StartServer writes its config through WriteFile, then
 * configures and starts a server from it, adding Log to the message when a result is wrong.
 */
#include "tests/integration/appweb/EngineFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace appweb::testing {

void EngineFixture::SetUp() {
  char pattern[] = "/tmp/appweb_it_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  docs_ = dir_ + "/docs";
  std::filesystem::create_directories(docs_);
  // The log is opened below without O_CREAT, so the file has to exist by then.
  WriteFile("engine.log", "");
  ASSERT_NE(mprCreate(0, nullptr, MPR_USER_EVENTS_THREAD), nullptr);
  MprFile* log = mprOpenFile((dir_ + "/engine.log").c_str(), O_WRONLY | O_APPEND, 0664);
  ASSERT_NE(log, nullptr);
  mprSetLogFile(log);
  ASSERT_GE(mprStart(), 0);
  appweb_ = maCreateAppweb();
  ASSERT_NE(appweb_, nullptr);
  mprAddRoot(appweb_);
}

void EngineFixture::TearDown() {
  mprTerminate(MPR_EXIT_NORMAL, 0);
  mprDestroy(MPR_EXIT_NORMAL);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string EngineFixture::WriteFile(const std::string& relative, const std::string& text) {
  std::string path = dir_ + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

MaServer* EngineFixture::StartServer(const std::string& config, int startRc, int configureRc) {
  std::string name = "server" + std::to_string(servers_++);
  std::string file = WriteFile(name + ".conf", config);
  MaServer* server = maCreateServer(appweb_, name.c_str());
  EXPECT_NE(server, nullptr);
  if (server == nullptr) return nullptr;
  int rc = maConfigureServer(server, file.c_str(), dir_.c_str(), nullptr, nullptr, 0);
  // Just zero against non-zero is compared: a configureRc of -1 accepts whichever error comes. A
  // server that failed to configure is returned unstarted, and startRc is then not looked at.
  EXPECT_EQ(rc == 0, configureRc == 0) << "maConfigureServer gave " << rc << "\n" << Log();
  if (rc != 0) return server;
  rc = maStartServer(server);
  if (startRc == 0) {
    EXPECT_EQ(rc, 0) << Log();
  } else {
    EXPECT_LT(rc, 0);
  }
  return server;
}

HttpEndpoint* EngineFixture::Endpoint(MaServer* server, int index) {
  return static_cast<HttpEndpoint*>(mprGetItem(server->endpoints, index));
}

std::string EngineFixture::Log() const {
  std::ifstream in(dir_ + "/engine.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountEntries(const char* folder) {
  // The count includes "." and "..", and for /proc/self/fd also the descriptor opendir holds.
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

}  // namespace appweb::testing
