/*
 * Runs one blocking send on a worker thread, which fills report_ before setting done_ with release
 * order; both Finish and the destructor join it.
 */
#include "background_send.h"

namespace tavrobench {

BackgroundSend::BackgroundSend(const tavro::Ipv4SocketAddress& source, unsigned threads, const std::vector<int>& cpus,
                               const tavro::Ipv4SocketAddress& destination, const SendPlan& plan)
    : sender_(std::make_unique<StandInSender>(source, threads, cpus)) {
  thread_ = std::thread([this, destination, plan] {
    report_ = sender_->Send(destination, plan);
    done_.store(true, std::memory_order_release);
  });
}

BackgroundSend::~BackgroundSend() {
  if (thread_.joinable()) thread_.join();
}

SendReport BackgroundSend::Finish() {
  if (thread_.joinable()) thread_.join();
  // A second call finds no thread to join and returns the same report.
  sender_.reset();
  return report_;
}

}  // namespace tavrobench
