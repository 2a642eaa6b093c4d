/*
 * Runs the daemon as a child process and talks to it over loopback. The constructor forks with
 * standard output on a pipe and standard error in a temporary file, then blocks until the port
 * line arrives; Stop signals and reaps the child, and the destructor also removes the log. The
 * connection class wraps one blocking socket whose reads are bounded by poll, and Exchange uses it
 * for a single request and reply.
 */
#include "tests/peers/servicelocator/ServicelocatordProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

ServicelocatordProcess::ServicelocatordProcess(std::vector<std::string> arguments) {
  char logTemplate[] = "/tmp/servicelocatord-log-XXXXXX";
  const int logFd = mkstemp(logTemplate);
  if (logFd < 0) throw std::runtime_error("cannot make the log file");
  logPath_ = logTemplate;
  int out[2];
  // Both pipe ends close at exec, but the copy that dup2 puts on standard output does not inherit
  // the flag and stays open in the program.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");

  // The pointers borrow from program and arguments, which must stay alive and unchanged until
  // execv.
  std::vector<char*> argv;
  std::string program = Program();
  argv.push_back(program.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 as soon as a child that failed to start
  // exits, instead of waiting out the poll.
  close(out[1]);
  close(logFd);
  std::string line;
  char c = 0;
  pollfd fd{out[0], POLLIN, 0};
  // The five seconds apply to each byte, not to the whole line.
  while (line.find('\n') == std::string::npos && poll(&fd, 1, 5000) > 0 &&
         read(out[0], &c, 1) == 1) {
    line += c;
  }
  close(out[0]);
  port_ = static_cast<std::uint16_t>(std::atoi(line.c_str()));
  // An empty or non-numeric line gives port 0. The destructor does not run when a constructor
  // throws, so the child and the log file are cleaned up here, after the log has been read for the
  // message.
  if (pid_ < 0 || port_ == 0) {
    Stop(SIGKILL);
    const std::string log = Log();
    unlink(logPath_.c_str());
    throw std::runtime_error("servicelocatord did not start: " + log);
  }
}

ServicelocatordProcess::~ServicelocatordProcess() {
  Stop(SIGKILL);
  unlink(logPath_.c_str());
}

int ServicelocatordProcess::Stop(int signal) {
  // Stop resets pid_ to -1, so the destructor can follow an explicit Stop; passing -1 to kill
  // would signal every process the user may signal.
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

std::string ServicelocatordProcess::Log() const {
  std::ifstream in(logPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* ServicelocatordProcess::Program() {
  return SERVICELOCATORD_PATH;
}

namespace {

int ConnectToLoopback(std::uint16_t port, int receiveBufferBytes, bool& connected) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBufferBytes > 0) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  return s;
}

}  // namespace

TestConnection::TestConnection(std::uint16_t port, int receiveBufferBytes) {
  fd_ = ConnectToLoopback(port, receiveBufferBytes, connected_);
}

TestConnection::~TestConnection() {
  close(fd_);
}

void TestConnection::Send(const std::string& bytes) {
  send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string TestConnection::ReadAll(int limitMs) {
  std::string data;
  char chunk[65536];
  pollfd fd{fd_, POLLIN, 0};
  while (poll(&fd, 1, limitMs) > 0) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // Both an orderly close and a receive error count as closed, while a poll timeout leaves
    // closed_ as it was.
    if (n <= 0) {
      closed_ = true;
      break;
    }
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

std::string TestConnection::ReadSome(std::size_t count, int limitMs) {
  std::string data(count, '\0');
  pollfd fd{fd_, POLLIN, 0};
  const ssize_t n = poll(&fd, 1, limitMs) > 0 ? recv(fd_, data.data(), count, 0) : -1;
  if (n == 0) closed_ = true;
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return data;
}

std::string Exchange(std::uint16_t port, const std::string& request, int limitMs) {
  TestConnection connection(port);
  if (!connection.connected()) return {};
  connection.Send(request);
  return connection.ReadAll(limitMs);
}
