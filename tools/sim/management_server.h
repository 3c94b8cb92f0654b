#pragma once
// The simulator's management port: TCP 49577 on the simulator's own address, through which test
// programs (natively or under Wine) drive a simulator that runs as a separate process.
// Line-based text, one command per line (LF or CRLF) and its reply; the commands are listed in
// management_commands.h. Connections are served side by side, each on a thread of its own.
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "sim/posix_socket.h"
#include "sim/simulator.h"

namespace tavrosim {

constexpr std::uint16_t kManagementPort = 49577;

class ManagementServer {
 public:
  // Binds address:port; throws std::system_error when it cannot.
  ManagementServer(Simulator& simulator, const std::string& address, std::uint16_t port = kManagementPort);
  ~ManagementServer();
  ManagementServer(const ManagementServer&) = delete;
  ManagementServer& operator=(const ManagementServer&) = delete;

 private:
  void Accept();
  void Serve(int fd);

  Simulator& simulator_;
  FileDescriptor listener_;
  WakeSignal stop_;
  std::mutex mutex_;
  std::list<FileDescriptor> connections_;
  std::list<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace tavrosim
