#pragma once
// The router: takes a session's completed receives from the front of its receives in flight,
// oldest first, checks each datagram's header, tracks each stream's sequence numbers and lost
// datagrams (and counts on the stream the samples of those its sequence check refuses), and queues the request on the streaming object that owns the stream or hands it
// straight back to the network thread to receive again. It runs on client threads, inside the
// streaming operations, with the data path lock held; it copies nothing and allocates nothing.
//
// A datagram from the device: 12-byte header, big-endian, then at least 2 bytes of payload.
//   0    0x80 (version 2, no padding, extension or contributing sources)
//   1    0x60, 0x61 or 0x62 (marker clear, payload type 96 to 98)
//   2-3  sequence number    4-7  time stamp    8-11  stream identifier (0 to 6437)
#include <cstdint>

namespace tavro {

class DataSession;
class ReceiveRequest;

constexpr std::uint32_t kMinDatagram = 14;

// The front request of the receives in flight if its receive has completed, taken out of the
// list; null when the list is empty or its front is still pending. Never waits.
ReceiveRequest* TakeCompletedReceive(DataSession& session);

// Routes completed receives until none is left. A failed receive raises LastError
// "WSAGetOverlappedResult"; its request goes back to the network thread all the same, and the
// requests routed before stay where they went. A pass that takes receives wakes the session's
// waiters (DataSession::WakeWaiters). Takes the data path lock (re-entrant: callers may hold it).
void RouteCompletedReceives(DataSession& session);

enum class ReceiveWait { Routed, TimedOut, NothingInFlight };

// Waits up to `milliseconds` for the session's oldest receive in flight to complete, without
// holding the data path lock, then routes. A datagram of any stream of the session ends the wait,
// and so does another thread's routing pass (which takes that receive, perhaps before its
// datagram wakes this thread); the waiter then looks at its queue again and waits on the
// receive that is the oldest now.
// Raises LastError without a function name when the wait fails, or the router's failures.
ReceiveWait WaitForReceive(DataSession& session, std::uint32_t milliseconds);

}  // namespace tavro
