// Arbitrary replies to real control exchanges. For each input a fresh control connection is made
// to a fake device on loopback, which answers the request with the input's bytes (after the first)
// and closes its side; the first byte picks the exchange: a status-only command, a query that
// wants its payload, or the channel-set load. The exchange must end (the close bounds it) with
// the reply's result or one of the system's failures, never crash or read out of bounds, and
// must agree with the reply layout: a success hands out exactly the payload the reply carried, a
// failure status gives a text that the reply holds, and a failure on the connection itself
// leaves the connection closed for every later exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/control_exchange.h"
#include "foundation/exceptions.h"
#include "foundation/socket_address.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tavro::MzException;

// The result of reading `reply` as the general exchange does, from its layout alone.
struct Expected {
  enum Kind { Success, DeviceFailure, Invalid, Closed } kind;
  Bytes payload;     // Success with a payload wanted
  std::string text;  // DeviceFailure: the text up to its NUL or to the end of the reply
};

Expected Model(const Bytes& reply, bool wantPayload, bool channelSet) {
  if (reply.size() < 3) return {Expected::Closed, {}, {}};
  const std::uint8_t status = reply[0];
  auto nul = std::find(reply.begin() + 2, reply.end(), 0);
  if (status == '4' || (status == '5' && !channelSet)) {
    return {Expected::DeviceFailure, {}, std::string(reply.begin() + 2, nul)};
  }
  if (status != '2') return {Expected::Invalid, {}, {}};
  // A success is read through the NUL of its text.
  if (nul == reply.end()) return {Expected::Closed, {}, {}};
  if (!wantPayload) return {Expected::Success, {}, {}};
  const std::size_t lengthAt = static_cast<std::size_t>(nul - reply.begin()) + 1;
  if (reply.size() < lengthAt + 2) return {Expected::Closed, {}, {}};
  const std::size_t length = reply[lengthAt] | reply[lengthAt + 1] << 8;
  if (reply.size() < lengthAt + 2 + length) return {Expected::Closed, {}, {}};
  return {Expected::Success, Bytes(reply.begin() + lengthAt + 2, reply.begin() + lengthAt + 2 + length), {}};
}

class FakeDevice {
 public:
  FakeDevice() : listener_(fuzzsupport::Listen(fuzzsupport::Address(91, 1), 0)) {}
  tavro::Ipv4SocketAddress Address() const { return fuzzsupport::LocalAddress(listener_); }
  // Takes the connection just made, sends `reply` and closes the sending side.
  int Answer(const Bytes& reply) {
    int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) fuzzsupport::Fatal("accept");
    if (!reply.empty() && send(peer, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
      fuzzsupport::Fatal("send");
    }
    shutdown(peer, SHUT_WR);
    return peer;
  }

 private:
  int listener_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Larger replies would not fit the loopback buffers in one send; the reader's 1500-byte
  // buffer is crossed many times over well below this.
  if (size < 1 || size > 32768) return -1;
  static FakeDevice device;
  const int exchange = data[0] % 3;
  const Bytes reply(data + 1, data + size);

  tavro::ControlConnection connection;
  connection.Connect(device.Address());
  const int peer = device.Answer(reply);

  const bool channelSet = exchange == 2;
  const bool wantPayload = exchange == 1;
  const Expected expected = Model(reply, wantPayload, channelSet);
  std::string failure;
  tavro::SharedBuffer payload;
  std::uint16_t length = 0;
  try {
    if (exchange == 0) {
      const std::uint8_t request = 'R';
      length = tavro::ControlExchangeOn(connection, &request, 1, nullptr);
    } else if (exchange == 1) {
      const std::uint8_t request = 'V';
      length = tavro::ControlExchangeOn(connection, &request, 1, &payload);
    } else {
      tavro::SendChannelSetOn(connection, tavro::ChannelSet{});
    }
  } catch (const MzException& e) {
    failure = e.message();
  }

  switch (expected.kind) {
    case Expected::Success:
      FUZZ_CHECK(failure.empty(), failure.c_str());
      FUZZ_CHECK(length == expected.payload.size(), "payload length");
      if (wantPayload) {
        FUZZ_CHECK(std::equal(expected.payload.begin(), expected.payload.end(), payload.Data()), "payload bytes");
      }
      break;
    case Expected::DeviceFailure:
      // The text is what the first reads brought, up to the NUL: a prefix of the model's.
      FUZZ_CHECK(expected.text.compare(0, failure.size(), failure) == 0, "failure text");
      break;
    case Expected::Invalid:
      FUZZ_CHECK(failure == "Invalid response received", failure.c_str());
      break;
    case Expected::Closed:
      FUZZ_CHECK(failure == tavro::kConnectionClosedByDevice, failure.c_str());
      try {
        const std::uint8_t request = 'S';
        tavro::ControlExchangeOn(connection, &request, 1, nullptr);
        FUZZ_CHECK(false, "an exchange on a closed connection succeeded");
      } catch (const MzException& e) {
        FUZZ_CHECK(e.message() == tavro::kClosedAfterFailure, e.message().c_str());
      }
      break;
  }
  close(peer);
  return 0;
}
