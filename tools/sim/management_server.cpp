/*
 * Serves the management port: one thread accepts connections and gives each its own serving
 * thread, which cuts the received bytes into lines, executes them in order and sends each reply
 * before the next command. Both kinds of thread wait for input together with the stop signal, so
 * raising it once wakes them all.
 */
#include "sim/management_server.h"

#include <sys/socket.h>

#include <cerrno>

#include "sim/management_commands.h"

namespace tavrosim {

ManagementServer::ManagementServer(Simulator& simulator, const std::string& address, std::uint16_t port)
    : simulator_(simulator), listener_(OpenTcpListener(address, port)) {
  acceptThread_ = std::thread([this] { Accept(); });
}

ManagementServer::~ManagementServer() {
  stop_.Raise();
  // Joined first because only this thread adds to threads_; afterwards the list can be walked
  // without the mutex, which ending serving threads may still need.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& thread : threads_) thread.join();
}

void ManagementServer::Accept() {
  for (;;) {
    if (WaitReadable(listener_.Get(), stop_, std::chrono::milliseconds(-1)) == WaitResult::Woken) return;
    FileDescriptor connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // The list owns the descriptor; Serve only borrows its number.
    int fd = connection.Get();
    connections_.push_back(std::move(connection));
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ManagementServer::Serve(int fd) {
  std::string pending;
  for (;;) {
    if (WaitReadable(fd, stop_, std::chrono::milliseconds(-1)) == WaitResult::Woken) return;
    char chunk[4096];
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    if (pending.size() > 65536 && pending.find('\n') == std::string::npos) {
      // No command is that long: refuse it rather than buffer without end.
      pending.clear();
      const char kTooLong[] = "error line too long\n";
      if (!SendAll(fd, reinterpret_cast<const std::uint8_t*>(kTooLong), sizeof kTooLong - 1)) return;
      continue;
    }
    // Received "ping\r\nreset" runs "ping" and keeps "reset" pending until its LF arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply = ExecuteManagementCommand(simulator_, line) + "\n";
      if (!SendAll(fd, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size())) return;
    }
  }
  // The peer closed: drop the descriptor now rather than when the server ends.
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing closes the descriptor. Its number stays unique while listed, since it cannot be reused
  // before that close.
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->Get() == fd) {
      connections_.erase(it);
      break;
    }
  }
}

}  // namespace tavrosim
