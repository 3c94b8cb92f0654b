/*
 * Sends paced or flat-out UDP traffic from a fixed set of worker threads, which live as long as
 * the sender and sleep between plans. Send splits a plan among the workers, publishes a Job on its
 * own stack under mutex_, and raises generation_ to wake them; each Serve loop sends its part, and
 * the last to finish wakes Send, which then adds up the figures. Worker fields need no lock of
 * their own, since Send touches them only while busy_ is zero. sequences_ outlives the plans, so
 * numbering continues from one to the next.
 */
#include "standin_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tavrobench {

namespace {

constexpr unsigned kBatch = 64;
// Sizes sequences_, which Serve indexes by stream identifier with no check of its own, so Send
// must turn away larger identifiers first.
constexpr std::size_t kStreamIdentifiers = 6438;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The target is an absolute time on the clock Now reads, so a sleep cut short by a signal resumes
// without drifting, and a time already past returns at once.
void SleepUntil(double when) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(when);
  t.tv_nsec = static_cast<long>((when - static_cast<double>(t.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

sockaddr_in Native(const tavro::Ipv4SocketAddress& a) {
  sockaddr_in n{};
  n.sin_family = AF_INET;
  n.sin_port = htons(a.port);
  std::memcpy(&n.sin_addr, a.address.data(), 4);
  return n;
}

tavro::Ipv4SocketAddress FromNative(const sockaddr_in& n) {
  tavro::Ipv4SocketAddress a;
  std::memcpy(a.address.data(), &n.sin_addr, 4);
  a.port = ntohs(n.sin_port);
  return a;
}

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}

}  // namespace

struct StandInSender::Worker {
  int fd = -1;
  int cpu = -1;
  std::thread thread;
  // The worker's part of the current job, and what it reports.
  std::vector<std::uint32_t> streams;
  double rate = 0;
  std::uint64_t count = 0;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  double end = 0;
  double cpuSeconds = 0;
  double lagSeconds = 0;
};

struct StandInSender::Job {
  sockaddr_in destination{};
  std::uint32_t bytes = 0;
  double start = 0;
  double seconds = 0;
  bool counted = false;
  bool stamp = false;
  unsigned segments = 1;
};

StandInSender::StandInSender(const tavro::Ipv4SocketAddress& source, unsigned threads, std::vector<int> cpus)
    : sequences_(kStreamIdentifiers, 0) {
  if (source.port == 0 || threads == 0) throw std::invalid_argument("a stand-in sender needs a source port and a thread");
  const sockaddr_in local = Native(source);
  for (unsigned i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    const int on = 1;
    const int bufferBytes = 4 << 20;
    if (worker->fd < 0 || setsockopt(worker->fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        bind(worker->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      // Taken before the close calls below, which may overwrite errno.
      const std::string why = std::strerror(errno);
      if (worker->fd >= 0) close(worker->fd);
      for (auto& w : workers_) close(w->fd);
      throw std::runtime_error("stand-in sender: cannot bind " + EndpointText(source) + ": " + why);
    }
    setsockopt(worker->fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    worker->cpu = cpus.empty() ? -1 : cpus[i % cpus.size()];
    workers_.push_back(std::move(worker));
  }
  // Threads start only once every socket is bound, so the failure path above has descriptors to
  // close but no thread to join.
  for (auto& worker : workers_) worker->thread = std::thread([this, w = worker.get()] { Serve(*w); });
}

StandInSender::~StandInSender() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) {
    worker->thread.join();
    close(worker->fd);
  }
}

SendReport StandInSender::Send(const tavro::Ipv4SocketAddress& destination, const SendPlan& plan) {
  if (plan.streams.empty()) throw std::invalid_argument("a plan needs at least one stream");
  if (plan.datagramBytes < (plan.stamp ? 20u : 14u) || plan.datagramBytes > 1500) {
    throw std::invalid_argument("datagrams are 14 (20 with a time stamp) to 1500 bytes");
  }
  for (std::uint32_t s : plan.streams) {
    if (s >= kStreamIdentifiers) throw std::invalid_argument("stream identifiers are 0 to 6437");
  }
  // Deal the streams to the workers in turn; each worker's share of the rate and the count
  // follows its share of the streams.
  const std::size_t active = std::min(workers_.size(), plan.streams.size());
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    Worker& w = *workers_[i];
    w.streams.clear();
    // Five streams on two workers: the first takes entries 0, 2 and 4 (share 0.6), the second 1
    // and 3 (0.4). Workers from `active` on start past the end and get none.
    for (std::size_t s = i; s < plan.streams.size(); s += active) w.streams.push_back(plan.streams[s]);
    const double share = static_cast<double>(w.streams.size()) / static_cast<double>(plan.streams.size());
    w.rate = plan.rate * share;
    w.count = 0;
    w.sent = w.refused = 0;
    w.end = w.cpuSeconds = w.lagSeconds = 0;
  }
  if (plan.count != 0) {
    std::uint64_t dealt = 0;
    for (std::size_t i = 0; i < active; ++i) {
      Worker& w = *workers_[i];
      // Rounds down, and the loop below hands out the rest one by one. Ten datagrams over four
      // streams and three workers: 5, 2 and 2 here, then 6, 2 and 2.
      w.count = plan.count * w.streams.size() / plan.streams.size();
      dealt += w.count;
    }
    for (std::size_t i = 0; dealt < plan.count; i = (i + 1) % active, ++dealt) ++workers_[i]->count;
  }
  Job job;
  job.destination = Native(destination);
  job.bytes = plan.datagramBytes;
  job.seconds = plan.seconds;
  job.counted = plan.count != 0;
  job.stamp = plan.stamp;
  // A segmented send must fit in one UDP payload, at most 65507 bytes over IPv4: 1500-byte
  // datagrams allow 43 segments. A plan's 0 becomes 1.
  job.segments = std::clamp(plan.segments, 1u, std::min(64u, 65507u / plan.datagramBytes));
  job.start = Now() + 0.005;  // every worker starts at the same moment
  {
    std::unique_lock<std::mutex> hold(mutex_);
    job_ = &job;
    // Counts the workers without streams too, since they also wake and count themselves out.
    busy_ = static_cast<unsigned>(workers_.size());
    ++generation_;
    changed_.notify_all();
    changed_.wait(hold, [this] { return busy_ == 0; });
    job_ = nullptr;
  }
  SendReport report;
  report.rate = plan.rate;
  double end = job.start;
  for (auto& w : workers_) {
    report.sent += w->sent;
    report.refused += w->refused;
    report.cpuSeconds += w->cpuSeconds;
    report.lagSeconds = std::max(report.lagSeconds, w->lagSeconds);
    end = std::max(end, w->end);
  }
  report.seconds = end - job.start;
  return report;
}

void StandInSender::Serve(Worker& w) {
  if (w.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(w.cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // paced sleeps end when due, not 50 us later
  // Five nice steps above the receivers (where permitted), so that other work on a busy machine
  // holds the sender up less than it holds up what is measured.
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, self, getpriority(PRIO_PROCESS, self) - 5);
  std::vector<std::uint8_t> data;
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  // A segmented send's one control message: the size of its datagrams.
  union Segmenting {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
  } segmenting[kBatch];
  // Equal to generation_ before the first plan, so a plan published before this thread first waits
  // is still noticed.
  std::uint64_t seen = 0;
  for (;;) {
    const Job* job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    if (!w.streams.empty()) {
      data.assign(static_cast<std::size_t>(kBatch) * job->bytes, 0);
      for (unsigned i = 0; i < kBatch; ++i) {
        std::uint8_t* d = &data[static_cast<std::size_t>(i) * job->bytes];
        d[0] = 0x80;
        d[1] = 0x60;
        // Samples: a ramp, so the payload is not all zero.
        for (std::uint32_t b = 12; b + 1 < job->bytes; b += 2) d[b] = static_cast<std::uint8_t>(b / 2);
        parts[i] = iovec{d, job->bytes};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&job->destination);
        messages[i].msg_hdr.msg_namelen = sizeof job->destination;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        cmsghdr& c = segmenting[i].header;
        c.cmsg_level = SOL_UDP;
        c.cmsg_type = UDP_SEGMENT;
        c.cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto size = static_cast<std::uint16_t>(job->bytes);
        std::memcpy(CMSG_DATA(&c), &size, sizeof size);
      }
      const std::uint32_t samples = (job->bytes - 12) / 2;
      SleepUntil(job->start);
      const double cpuStart = ThreadCpu();
      std::size_t next = 0;  // index into w.streams of the next datagram's stream
      for (;;) {
        const double now = Now();
        const double elapsed = now - job->start;
        if (job->counted ? w.sent >= w.count : elapsed >= job->seconds) break;
        std::uint64_t due = w.sent + kBatch;
        if (w.rate > 0) {
          // Datagram k is due k / rate after the start, hence the + 1: at 1000 per second and 2.5
          // ms elapsed, 0, 1 and 2 are due. With those three sent, the worker sleeps until 3 ms.
          due = static_cast<std::uint64_t>(w.rate * elapsed) + 1;
          w.lagSeconds = std::max(w.lagSeconds, elapsed - static_cast<double>(w.sent) / w.rate);
          if (due <= w.sent) {
            SleepUntil(job->start + static_cast<double>(w.sent) / w.rate);
            continue;
          }
        }
        std::uint64_t n = std::min<std::uint64_t>(due - w.sent, kBatch);
        if (job->counted) n = std::min(n, w.count - w.sent);
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::uint32_t stream = w.streams[(next + i) % w.streams.size()];
          // Numbers are taken before the send and given back below for datagrams that did not go.
          // No lock is needed as long as a plan lists an identifier once, which leaves its counter
          // to one worker.
          const std::uint64_t datagram = sequences_[stream]++;
          std::uint8_t* d = &data[i * job->bytes];
          Put16(d + 2, static_cast<std::uint16_t>(datagram));
          // Computed from the 64-bit counter: with 100 samples each, datagram 65536 has sequence
          // number 0 but time stamp 6553600.
          Put32(d + 4, static_cast<std::uint32_t>(datagram * samples));
          Put32(d + 8, stream);
        }
        // One clock reading serves the whole batch. It takes the first 8 payload bytes, least
        // significant first, unlike the big-endian header.
        if (job->stamp) {
          timespec t{};
          clock_gettime(CLOCK_MONOTONIC_RAW, &t);
          const std::uint64_t ns = static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
          for (std::uint64_t i = 0; i < n; ++i) {
            std::uint8_t* d = &data[i * job->bytes] + 12;
            for (int b = 0; b < 8; ++b) d[b] = static_cast<std::uint8_t>(ns >> (8 * b));
          }
        }
        unsigned sends = static_cast<unsigned>(n);
        if (job->segments > 1) {
          // Messages of `segments` datagrams each (the last perhaps fewer), side by side in `data`.
          sends = 0;
          // With n = 64 and 10 segments: six messages of 10 and one of 4.
          for (std::uint64_t first = 0; first < n; first += job->segments, ++sends) {
            const std::uint64_t count = std::min<std::uint64_t>(job->segments, n - first);
            parts[sends] = iovec{&data[first * job->bytes], count * job->bytes};
            // Set or cleared each round, as this slot may have carried a different count the last
            // time.
            messages[sends].msg_hdr.msg_control = count > 1 ? segmenting[sends].bytes : nullptr;
            messages[sends].msg_hdr.msg_controllen = count > 1 ? sizeof segmenting[sends].bytes : 0;
          }
        }
        const int sent = sendmmsg(w.fd, messages, sends, 0);
        // sendmmsg counts messages, not datagrams. In the case above, 3 messages are 30 datagrams,
        // and all 7 would give 70, so the result is capped at n = 64.
        const int got = sent <= 0 ? sent : static_cast<int>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(sent) * job->segments));
        if (got <= 0) {
          // Nothing went: those sequence numbers are taken back, so the streams stay in order.
          for (std::uint64_t i = n; i-- > 0;) --sequences_[w.streams[(next + i) % w.streams.size()]];
          ++w.refused;
          sched_yield();
          continue;
        }
        // A partial send gives back the unsent tail: with n = 64 and got = 30, entries 63 down to
        // 30. The next round starts at the stream after the last one sent, so each stream's
        // numbers go out without a gap.
        for (std::uint64_t i = n; i-- > static_cast<std::uint64_t>(got);) {
          --sequences_[w.streams[(next + i) % w.streams.size()]];
        }
        next = (next + static_cast<std::size_t>(got)) % w.streams.size();
        w.sent += static_cast<std::uint64_t>(got);
      }
      w.end = Now();
      w.cpuSeconds = ThreadCpu() - cpuStart;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Workers and Send wait on the same condition variable, so notify_all: a single wake-up could
    // go to a worker. Taking mutex_ also makes this worker's figures visible to Send.
    if (--busy_ == 0) changed_.notify_all();
  }
}

std::optional<tavro::Ipv4SocketAddress> StandInSender::AwaitStart(double seconds) {
  std::vector<pollfd> fds;
  // The sockets share one port and the kernel picks which gets a datagram, so all are watched.
  for (auto& w : workers_) fds.push_back(pollfd{w->fd, POLLIN, 0});
  const double deadline = Now() + seconds;
  for (double now = Now(); now < deadline; now = Now()) {
    // Rounded up, or the last fraction of a millisecond would become a timeout of 0 and the loop
    // would spin.
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::ceil((deadline - now) * 1000)));
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Two bytes, so that a longer datagram reads as 2 and is not mistaken for a start; it is
      // dropped and the wait goes on.
      std::uint8_t byte[2];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(fds[i].fd, byte, sizeof byte, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
      if (got == 1) return FromNative(from);
    }
  }
  return std::nullopt;
}

}  // namespace tavrobench
