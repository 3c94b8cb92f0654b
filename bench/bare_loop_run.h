#pragma once
// The machine's limit in a benchmark's own run: the bare recvmmsg loop (bare_receiver.h) takes one
// plan of the stand-in sender, sent from the device's data address, and counts what came and
// whether every stream stayed in sequence. Linux only.
#include <vector>

#include "send_plan.h"
#include "zero_loss_search.h"

namespace tavrobench {

// `plan` must give a count. The loop ends when every datagram came or none came for 500 ms; zero
// loss is every datagram, each stream in sequence. Runs at the receivers' priority
// (ReceiverPriority).
Outcome BareLoopRun(const tavro::Ipv4SocketAddress& device, unsigned senderThreads, const std::vector<int>& senderCpus,
                    const SendPlan& plan);

}  // namespace tavrobench
