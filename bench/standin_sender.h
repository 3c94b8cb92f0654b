#pragma once
// The stand-in device sender of the benchmarks: data datagrams in the device's form (12-byte
// header, then 16-bit samples), sent by several threads, each with its own UDP socket, in batches
// of sendmmsg calls, so that the sender is not what limits a receiver. All sockets are bound to
// one source address and port (shared with SO_REUSEPORT), so a receiver connected to that address
// takes every datagram. Linux only.
//
// Each stream belongs to one thread, which sends its datagrams in sequence order; the streams are
// dealt to the threads in turn. A plan sends at a given total rate, paced evenly (each thread
// sends what is due, up to a batch, then sleeps until its next datagram is due), or as fast as
// the threads can. What was actually sent and over what time is measured and reported: the
// offered rate, to be reported beside the delivered one, and whether the sender kept up with the
// rate asked for (a figure measured while it did not says nothing about the receiver).
//
// The sending threads run five nice steps above their creator where that is permitted.
//
// Thread safety: one Send or AwaitStart at a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "send_plan.h"

namespace tavrobench {

class StandInSender {
 public:
  // `threads` sending threads with a socket each, bound to `source` (its port must not be 0); the
  // threads are pinned to `cpus` in turn (none: not pinned). Raises std::runtime_error when a
  // socket cannot be made or bound.
  StandInSender(const tavro::Ipv4SocketAddress& source, unsigned threads, std::vector<int> cpus = {});
  ~StandInSender();
  StandInSender(const StandInSender&) = delete;
  StandInSender& operator=(const StandInSender&) = delete;

  // Sends the plan to `destination` and returns when done. Every stream's sequence numbers go
  // on from where the last plan left them. Raises std::invalid_argument for a plan it cannot send.
  SendReport Send(const tavro::Ipv4SocketAddress& destination, const SendPlan& plan);

  // Waits up to `seconds` for a one-byte datagram (a receiver's start datagram) on the source
  // port and returns its sender; nothing when none came.
  std::optional<tavro::Ipv4SocketAddress> AwaitStart(double seconds);

  unsigned Threads() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct Worker;
  struct Job;

  void Serve(Worker& worker);

  std::vector<std::unique_ptr<Worker>> workers_;
  // Datagrams sent so far per stream identifier: the next one's sequence number is the low 16
  // bits, and its time stamp counts on past the sequence number's wrap, as the device's does.
  std::vector<std::uint64_t> sequences_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const Job* job_ = nullptr;  // guarded by mutex_
  std::uint64_t generation_ = 0;
  unsigned busy_ = 0;
  bool stop_ = false;
};

}  // namespace tavrobench
