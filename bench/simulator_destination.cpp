/*
 * Polls a simulator's headstage counters to learn where a session wants its data: a caller takes
 * HeadstageStarts before it starts the session, then passes that number to
 * AwaitHeadstageDestination, which waits for a higher one.
 */
#include "simulator_destination.h"

#include <thread>

#include "send_plan.h"

namespace tavrobench {
namespace {
constexpr auto kHeadstage = static_cast<std::size_t>(tavrosim::StreamKind::Headstage);
}  // namespace

unsigned long long HeadstageStarts(tavrotest::SimulatorControl& control) {
  return control.State().streams[kHeadstage].starts;
}

std::optional<tavro::Ipv4SocketAddress> AwaitHeadstageDestination(tavrotest::SimulatorControl& control,
                                                                  unsigned long long startsBefore,
                                                                  std::chrono::milliseconds timeout) {
  for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
    const tavrotest::StreamCounters counters = control.State().streams[kHeadstage];
    // Both are required, since an empty destination would make ParseEndpoint throw; until then
    // polling goes on.
    if (counters.starts > startsBefore && !counters.destination.empty()) return ParseEndpoint(counters.destination);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

}  // namespace tavrobench
