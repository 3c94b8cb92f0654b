#pragma once
// HubSubscription: a consumer's end of a hub (docs/hub.md). It asks the hub what it serves, then
// subscribes to the groups of columns it is told to and hands every message to a handler, in
// order per topic, with what it missed: ZeroMQ drops a slow consumer's messages at the hub
// without a word, so each topic's sequence numbers and rows are followed here, and rows that
// never came are reported as missed (the consumer's own loss, apart from the device's, which the
// messages carry).
//
// A consumer that joins late starts at the hub's newest rows: per kind, nothing is handed on
// until every group subscribed has delivered, and the kind's first row is then the furthest first
// row among them (rows of a group before it are dropped; rows it lacks from there are missed).
//
// Thread safety: none; one thread at a time uses a subscription. Errors: the constructor raises
// tavro::Error when the hub does not answer its describe request in time (or with keys the hub
// refuses), Receive raises tavro::DeviceLost when the hub ended, was started again or fell
// silent for 5 s, and tavro::Error for a message that is malformed or does not fit what the hub
// described ("hub message on headstage/0001: ...").
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "hub/curve_keys.h"
#include "hub/hub_description.h"
#include "hub/hub_endpoint.h"
#include "hub/hub_message.h"

namespace tavro::hub {

// Asks the hub at `address` what it serves, waiting up to `timeout` for its answer. Raises
// tavro::Error when it does not answer (or, with keys, refuses) or describes itself wrongly.
HubDescription DescribeHub(zmq::context_t& context, const std::string& address, const std::optional<ConsumerKeys>& keys,
                           std::chrono::milliseconds timeout);
// The keys named by TAVRO_HUB_KEYS (a directory: hub.public, client.public, client.secret), or
// none when it is not set.
std::optional<ConsumerKeys> KeysFromEnvironment();

// Rows of one group that this consumer never got.
struct MissedRows {
  Kind kind = Kind::Headstage;
  unsigned group = 0;
  std::uint64_t firstRow = 0;  // counted as the hub counts them
  std::uint64_t rows = 0;
  std::uint64_t messages = 0;  // messages missed, by their sequence numbers
};

class HubSubscription {
 public:
  class Handler {
   public:
    // `received`: host time the message was taken, microseconds since 1970 UTC.
    virtual void OnRows(const RowsMessage& message, unsigned group, std::int64_t received) = 0;
    virtual void OnMissed(const MissedRows& missed) = 0;

   protected:
    ~Handler() = default;
  };

  static constexpr std::chrono::seconds kSilence{5};

  HubSubscription(const std::string& address, const std::optional<ConsumerKeys>& keys,
                  std::chrono::milliseconds describeTimeout = std::chrono::seconds(5));
  HubSubscription(const HubSubscription&) = delete;
  HubSubscription& operator=(const HubSubscription&) = delete;

  const HubDescription& description() const { return description_; }
  const std::string& address() const { return address_; }

  // Subscribes to group `group` of `kind` (as the description numbers its topics). Before the
  // first Receive.
  void Subscribe(Kind kind, unsigned group);

  // Takes what arrives within `wait` (at most a batch), handing it to `handler`; returns the
  // messages handed on.
  std::size_t Receive(std::chrono::milliseconds wait, Handler& handler);

  // The first row of `kind` handed on (none before every group of the kind delivered).
  std::optional<std::uint64_t> startRow(Kind kind) const;

 private:
  struct Topic {
    Kind kind = Kind::Headstage;
    unsigned group = 0;
    bool delivered = false;  // rows of this topic were handed on
    std::uint64_t nextSequence = 0;
    std::uint64_t nextRow = 0;
    std::vector<zmq::message_t> held;  // bodies received before the kind's first row was known
  };
  struct KindStart {
    std::optional<std::uint64_t> row;
  };

  void Take(zmq::message_t& topic, zmq::message_t& body, Handler& handler);
  void Deliver(Topic& topic, const std::string& name, const zmq::message_t& body, Handler& handler, std::int64_t received);
  void Heard();

  std::string address_;
  zmq::context_t context_;
  zmq::socket_t socket_;
  HubDescription description_;
  std::map<std::string, Topic> topics_;
  std::map<Kind, KindStart> starts_;
  std::chrono::steady_clock::time_point lastHeard_;
};

}  // namespace tavro::hub
