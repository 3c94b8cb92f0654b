#pragma once
// Finding Tavro devices on the local network segment without knowing their names: a one-byte
// probe is broadcast three times to the devices' port, and every IPv4 address that answers within
// the fixed window is listed once, by its reverse-lookup host name or its dotted form.
//
// Blocking; takes at least 500 ms. Each call owns its own socket and port and shares nothing with
// sessions or other discoveries, so several threads may discover at once.
#include <string>
#include <vector>

namespace tavro {

// The host names of the answering devices in the order their first answers were read; empty
// when nobody answers. Raises LastError "socket", "sendto", "select" or "recvfrom" (the last also
// for an answer longer than 1500 bytes), or LastError without a function name when broadcast
// cannot be allowed. Nothing is returned once it raises.
std::vector<std::wstring> DiscoverDevices();

}  // namespace tavro
