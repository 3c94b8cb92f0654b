#pragma once
// How a benchmark feeds a real session from the stand-in sender at the device's own address and
// port: a tavro-sim answers the control protocol and withholds its own data (a drop fault); the
// session's start byte must reach the simulator, which alone holds the device's data port until
// then, before the sender binds there too (sharing the port). The simulator then says where the
// session wants its data.
#include <chrono>
#include <optional>

#include "foundation/socket_address.h"
#include "support/simulator_control.h"

namespace tavrobench {

// Headstage start bytes the simulator counted so far.
unsigned long long HeadstageStarts(tavrotest::SimulatorControl& control);

// Once the simulator has counted more than `startsBefore` headstage start bytes and streams: the
// destination of its headstage data. None when that did not happen within `timeout`.
std::optional<tavro::Ipv4SocketAddress> AwaitHeadstageDestination(tavrotest::SimulatorControl& control,
                                                                  unsigned long long startsBefore,
                                                                  std::chrono::milliseconds timeout);

}  // namespace tavrobench
