#pragma once
// One plan of the stand-in device sender (standin_sender.h), sent on a thread of its own while the
// caller receives: the sender's sockets are bound to `source` (the device's data address) for
// as long as the send lasts, and let go when it ends. Linux only.
//   BackgroundSend send(device, 8, senderCpus, receiver, plan);
//   while (...) ...receive...;
//   SendReport report = send.Finish();
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "standin_sender.h"

namespace tavrobench {

class BackgroundSend {
 public:
  // Raises std::runtime_error when the sender's sockets cannot be made or bound.
  BackgroundSend(const tavro::Ipv4SocketAddress& source, unsigned threads, const std::vector<int>& cpus,
                 const tavro::Ipv4SocketAddress& destination, const SendPlan& plan);
  ~BackgroundSend();  // waits for the plan's end
  BackgroundSend(const BackgroundSend&) = delete;
  BackgroundSend& operator=(const BackgroundSend&) = delete;

  // The sender has sent the whole plan. Never blocks.
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // Waits for the plan's end and returns the sender's report.
  SendReport Finish();

 private:
  std::unique_ptr<StandInSender> sender_;
  SendReport report_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tavrobench
