// Real-time rates of tavro-sim: datagrams per second received per stream kind, against the rate
// the device's clocks give (25 kHz per headstage and digital stream at 744 samples a datagram;
// the panel stream at 40 MHz / divider frames per second, 23 frames a datagram).
//   sim_rate_bench [SECONDS]   (default 3 s per measurement; uses 127.0.10.23 and .24)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Endpoint(const char* address, std::uint16_t port) {
  sockaddr_in e{};
  e.sin_family = AF_INET;
  e.sin_port = htons(port);
  inet_pton(AF_INET, address, &e.sin_addr);
  return e;
}

// Sends one control request and reads its short reply.
void Command(int tcp, const std::vector<std::uint8_t>& request) {
  send(tcp, request.data(), request.size(), 0);
  std::uint8_t reply[64];
  recv(tcp, reply, sizeof reply, 0);
}

double Measure(const char* name, int tcp, int udp, const std::vector<std::uint8_t>& startCommand,
               std::uint8_t startByte, const std::vector<std::uint8_t>& stopCommand, double seconds, double expected) {
  Command(tcp, startCommand);
  sockaddr_in device = Endpoint("127.0.10.23", 49576);
  sendto(udp, &startByte, 1, 0, reinterpret_cast<sockaddr*>(&device), sizeof device);
  std::uint8_t buffer[2048];
  std::uint64_t count = 0;
  auto first = Clock::now();
  // The first datagram starts the clock.
  if (recv(udp, buffer, sizeof buffer, 0) > 0) first = Clock::now();
  auto end = first + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    if (recv(udp, buffer, sizeof buffer, 0) > 0) ++count;
  }
  double rate = count / std::chrono::duration<double>(Clock::now() - first).count();
  Command(tcp, stopCommand);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  while (recv(udp, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  std::printf("%-34s %9.1f datagrams/s, expected %9.1f (%+.2f %%)\n", name, rate, expected,
              100.0 * (rate - expected) / expected);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  tavrosim::SimulatorConfig config;
  config.address = "127.0.10.23";
  tavrosim::Simulator sim(config);
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in device = Endpoint("127.0.10.23", 49576);
  if (connect(tcp, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) return 1;
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local = Endpoint("127.0.10.24", 0);
  bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local);
  timeval timeout{0, 200000};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::vector<std::uint8_t> g(801, 0);
  g[0] = 'G';
  for (int id = 0; id < 64; ++id) g[1 + 40 + id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));  // 320..383
  Command(tcp, g);
  Measure("headstage, 64 streams", tcp, udp, {'R'}, 0x03, {'S'}, seconds, 64 * 25000.0 / 744);
  Measure("panel digital, 6 streams", tcp, udp, {'T'}, 0x05, {'U'}, seconds, 6 * 25000.0 / 744);
  Command(tcp, {'Y', 0x3f, 0x06});  // divider 1600
  Measure("panel analog, divider 1600", tcp, udp, {'P'}, 0x01, {'Q'}, seconds, 40e6 / 1600 / 23);
  Command(tcp, {'Y', 0x1e, 0x02});  // divider 543
  Measure("panel analog, divider 543", tcp, udp, {'P'}, 0x01, {'Q'}, seconds, 40e6 / 543 / 23);
  Command(tcp, {'Y', 0xff, 0xff});  // divider 65536
  Measure("panel analog, divider 65536", tcp, udp, {'P'}, 0x01, {'Q'}, seconds, 40e6 / 65536 / 23);
  close(udp);
  close(tcp);
  return 0;
}
