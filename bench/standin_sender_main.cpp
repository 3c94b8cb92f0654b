// tavro-standin-sender: the benchmarks' stand-in device sender as a process of its own, driven
// over a TCP control connection (bench/standin_sender_control.h is the client).
//   tavro-standin-sender [--address A] [--port P] [--control-port C] [--threads N] [--cpus LIST]
// Sends data datagrams from A:P (defaults 127.0.30.5:49578) with N threads (default 8), pinned to
// the CPUs of LIST ("2,3,8-11"; default: not pinned). Control on A:C (default 49579), one
// connection at a time, one line per request:
//   send to=a.b.c.d:port|start rate=R seconds=S count=N bytes=B stamp=0|1 streams=320-383
//     (to=start: wait up to 10 s for a one-byte start datagram on A:P, send to its sender)
//   -> ok sent=N refused=N seconds=S cpu=S rate=R      or      error TEXT
// Prints "ready A:P control C" once listening; ends on SIGINT or SIGTERM, or with its parent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "standin_sender.h"

namespace {

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "tavro-standin-sender: %s\nusage: tavro-standin-sender [--address A] [--port P] [--control-port C] "
               "[--threads N] [--cpus LIST]\n",
               problem.c_str());
  std::exit(2);
}

std::vector<int> ParseCpus(const std::string& text) {
  std::vector<int> cpus;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    int first, last;
    char extra;
    if (std::sscanf(part.c_str(), "%d-%d%c", &first, &last, &extra) == 2 && first <= last) {
      for (int c = first; c <= last; ++c) cpus.push_back(c);
    } else if (std::sscanf(part.c_str(), "%d%c", &first, &extra) == 1) {
      cpus.push_back(first);
    } else {
      Usage("not a CPU list: " + text);
    }
  }
  return cpus;
}

// Answers one request line.
std::string Serve(tavrobench::StandInSender& sender, const std::string& line) {
  std::istringstream in(line);
  std::string verb, to;
  in >> verb >> to;
  if (verb != "send" || to.rfind("to=", 0) != 0) return "error unknown request: " + line;
  std::string rest;
  std::getline(in, rest);
  try {
    const tavrobench::SendPlan plan = tavrobench::ParsePlan(rest);
    tavro::Ipv4SocketAddress destination;
    if (to == "to=start") {
      auto from = sender.AwaitStart(10);
      if (!from) return "error no start datagram came within 10 s";
      destination = *from;
    } else {
      destination = tavrobench::ParseEndpoint(to.substr(3));
    }
    return "ok " + tavrobench::ReportText(sender.Send(destination, plan));
  } catch (const std::exception& failure) {
    return std::string("error ") + failure.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.30.5";
  unsigned port = 49578, controlPort = 49579, threads = 8;
  std::vector<int> cpus;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Usage("missing value of " + option);
    const std::string value = argv[++i];
    if (option == "--address") address = value;
    else if (option == "--port") port = static_cast<unsigned>(std::stoul(value));
    else if (option == "--control-port") controlPort = static_cast<unsigned>(std::stoul(value));
    else if (option == "--threads") threads = static_cast<unsigned>(std::stoul(value));
    else if (option == "--cpus") cpus = ParseCpus(value);
    else Usage("unknown option " + option);
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  try {
    tavrobench::StandInSender sender(tavrobench::ParseEndpoint(address + ":" + std::to_string(port)), threads, cpus);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(controlPort));
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 4) != 0) {
      std::fprintf(stderr, "tavro-standin-sender: cannot listen on %s:%u: %s\n", address.c_str(), controlPort,
                   std::strerror(errno));
      return 1;
    }
    std::printf("ready %s:%u control %u\n", address.c_str(), port, controlPort);
    std::fflush(stdout);
    for (;;) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string pending;
      char chunk[4096];
      for (ssize_t got; (got = recv(client, chunk, sizeof chunk, 0)) > 0;) {
        pending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          const std::string reply = Serve(sender, pending.substr(0, end)) + "\n";
          pending.erase(0, end + 1);
          send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
      close(client);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tavro-standin-sender: %s\n", failure.what());
    return 1;
  }
}
