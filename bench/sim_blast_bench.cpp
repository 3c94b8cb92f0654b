// Blast rate of tavro-sim against a bare recvmmsg receiver on loopback, compared with a bare
// sendmmsg loop against the same receiver. Both send datagrams of 1500 bytes.
//   sim_blast_bench [SECONDS] [STREAMS]   (defaults 10 s in all, 64 headstage streams)
// Uses 127.0.10.20 (receiver), .21 (bare sender) and .22 (simulator). The two alternate for five
// rounds, so that a busy machine disturbs both alike; the median and best rounds are reported.
// The receiver runs on one CPU and both senders (the bare loop, the simulator's threads) on
// another, so that the two are scheduled alike.
#include <pthread.h>
#include <sched.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kBatch = 64;
constexpr std::size_t kSize = 1500;

// Two CPUs this process may use, the last two of its affinity mask.
std::pair<int, int> TwoCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  // With fewer than two CPUs nothing is pinned: PinCurrentThread ignores negative numbers.
  if (cpus.size() < 2) return {-1, -1};
  return {cpus[cpus.size() - 2], cpus[cpus.size() - 1]};
}

void PinCurrentThread(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

sockaddr_in Endpoint(const char* address, std::uint16_t port) {
  sockaddr_in e{};
  e.sin_family = AF_INET;
  e.sin_port = htons(port);
  inet_pton(AF_INET, address, &e.sin_addr);
  return e;
}

// Port 0 lets the system pick a free port; Receiver::Address reads the chosen one back with
// getsockname.
int BoundUdp(const char* address) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local = Endpoint(address, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

// Counts what arrives on its socket with recvmmsg, until stopped.
class Receiver {
 public:
  explicit Receiver(int cpu) : fd_(BoundUdp("127.0.10.20")), buffers_(kBatch * 2048), cpu_(cpu) {
    // A large buffer (32 MB asked for; the system may grant less) holds bursts while the receiving
    // thread is behind.
    int size = 32 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // A blocked receive returns after 100 ms, so that Run looks at stop_ again. Without it the
    // destructor's join could wait forever once nothing arrives.
    timeval timeout{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Started last, when the members Run reads are set up and the socket has its options.
    thread_ = std::thread([this] { Run(); });
  }
  ~Receiver() {
    // The socket is closed only after the thread has ended, as Run still receives on it until
    // then.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Fd() const { return fd_; }
  sockaddr_in Address() const {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    return a;
  }
  std::uint64_t Count() const { return count_.load(); }

 private:
  void Run() {
    PinCurrentThread(cpu_);
    mmsghdr messages[kBatch];
    iovec parts[kBatch];
    while (!stop_) {
      // recvmmsg writes its results into the headers, so they are built anew before the next call.
      // Slots of 2048 bytes leave room for a datagram of 1500.
      for (unsigned i = 0; i < kBatch; ++i) {
        parts[i] = {&buffers_[i * 2048], 2048};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      // MSG_WAITFORONE blocks for the first datagram only, then takes what is already queued, up
      // to 64. A timeout gives -1 and adds nothing.
      int n = recvmmsg(fd_, messages, kBatch, MSG_WAITFORONE, nullptr);
      if (n > 0) count_ += static_cast<unsigned>(n);
    }
  }
  int fd_;
  std::vector<std::uint8_t> buffers_;
  int cpu_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> count_{0};
  std::thread thread_;
};

struct Result {
  double sentPerSecond;
  double receivedPerSecond;
};

// Sends the same 64 datagrams over and over, as fast as sendmmsg takes them; the headers are built
// once, outside the timed loop.
Result BareSendLoop(Receiver& receiver, double seconds) {
  int fd = BoundUdp("127.0.10.21");
  sockaddr_in to = receiver.Address();
  std::vector<std::uint8_t> data(kBatch * kSize, 0x5a);
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  for (unsigned i = 0; i < kBatch; ++i) {
    parts[i] = {&data[i * kSize], kSize};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof to;
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::uint64_t before = receiver.Count(), sent = 0;
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    int n = sendmmsg(fd, messages, kBatch, 0);
    // A call may take only part of the batch; just the datagrams taken count.
    if (n > 0) sent += static_cast<unsigned>(n);
  }
  // Taken before the pause: datagrams drained in those 200 ms count as received, but the pause
  // doesn't lengthen the time.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the receiver drain
  close(fd);
  return {sent / elapsed, (receiver.Count() - before) / elapsed};
}

Result SimulatorBlast(Receiver& receiver, double seconds, unsigned streams) {
  tavrosim::SimulatorConfig config;
  config.address = "127.0.10.22";
  config.data.blast = true;
  tavrosim::Simulator sim(config);
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in device = Endpoint("127.0.10.22", 49576);
  if (connect(tcp, reinterpret_cast<sockaddr*>(&device), sizeof device) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  std::uint8_t g[801] = {'G'};
  // One bit per stream after the letter, 800 bytes for identifiers 0 to 6399. Stream 10 sets bit 2
  // of g[2].
  for (unsigned id = 0; id < streams; ++id) g[1 + id / 8] |= static_cast<std::uint8_t>(1u << (id % 8));
  std::uint8_t reply[64];
  send(tcp, g, sizeof g, 0);
  recv(tcp, reply, sizeof reply, 0);
  send(tcp, "R", 1, 0);
  recv(tcp, reply, sizeof reply, 0);
  std::uint64_t before = receiver.Count();
  std::uint8_t start = 0x03;
  // Sent from the receiver's own socket: nothing else here tells the simulator where to send its
  // data. The baseline is read first, so that the earliest datagrams count.
  sendto(receiver.Fd(), &start, 1, 0, reinterpret_cast<sockaddr*>(&device), sizeof device);
  auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Both counts are read while the blast still runs, so there's no drain phase in them. The
  // simulator is new in this call, so its counter needs no baseline.
  std::uint64_t sent = sim.State().datagramsSent[0];
  std::uint64_t received = receiver.Count() - before;
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  send(tcp, "S", 1, 0);
  recv(tcp, reply, sizeof reply, 0);
  close(tcp);
  // Datagrams still queued reach the receiver's count before the next round reads its baseline.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return {sent / elapsed, received / elapsed};
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  unsigned streams = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 64;
  auto [receiverCpu, senderCpu] = TwoCpus();
  Receiver receiver(receiverCpu);
  PinCurrentThread(senderCpu);  // the simulator's threads inherit it
  std::printf("receiver on CPU %d, senders on CPU %d\n", receiverCpu, senderCpu);
  std::vector<double> bare, blast;
  for (int round = 0; round < 5; ++round) {
    // Each sender gets a fifth of the time per round: 2 s with the default 10.
    Result b = BareSendLoop(receiver, seconds / 5);
    Result s = SimulatorBlast(receiver, seconds / 5, streams);
    std::printf("round %d: bare sendmmsg sent %9.0f/s received %9.0f/s | tavro-sim blast sent %9.0f/s received %9.0f/s\n",
                round + 1, b.sentPerSecond, b.receivedPerSecond, s.sentPerSecond, s.receivedPerSecond);
    bare.push_back(b.receivedPerSecond);
    blast.push_back(s.receivedPerSecond);
  }
  std::sort(bare.begin(), bare.end());
  std::sort(blast.begin(), blast.end());
  std::printf("received datagrams/s of 1500 bytes, %u streams:\n", streams);
  // Sorted ascending, five values have their median at index 2 and their highest at 4; another
  // number of rounds needs other indexes.
  std::printf("  bare sendmmsg loop: median %9.0f  best %9.0f\n", bare[2], bare[4]);
  std::printf("  tavro-sim blast:    median %9.0f  best %9.0f\n", blast[2], blast[4]);
  std::printf("  blast / bare: median %.1f %%, best %.1f %%\n", 100.0 * blast[2] / bare[2], 100.0 * blast[4] / bare[4]);
  return 0;
}
