#pragma once
// The hub's sockets: a PUB socket on every data endpoint, on which the hub's one publishing
// thread sends the data messages and heartbeats, and a REP socket on every describe endpoint,
// served by a thread of the publisher's own, which also counts the consumers connected (from the
// PUB socket's monitor events) and, with keys, lets in only the clients listed (ZeroMQ's ZAP
// handler: CURVE keys checked against HubKeys::clients).
//
// A consumer never slows the hub: each has its own queue of at most `queueMessages` messages at
// the hub, and once it is full that consumer's next messages are dropped (it finds them missing
// by their sequence numbers).
//
// Thread safety: Publish and the heartbeat are called from one thread (the publishing thread);
// the figures and SetDescription from any thread. Raises tavro::Error when an endpoint cannot be
// bound ("cannot serve on tcp://127.0.0.1:49580: Address already in use").
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "foundation/critical_section.h"
#include "hub/curve_keys.h"
#include "hub/hub_endpoint.h"

namespace tavro::hub {

class HubPublisher {
 public:
  HubPublisher(const std::vector<HubEndpoint>& endpoints, const std::optional<HubKeys>& keys, int queueMessages);
  // Stops the describe thread and closes the sockets, giving queued messages a moment to leave.
  ~HubPublisher();
  HubPublisher(const HubPublisher&) = delete;
  HubPublisher& operator=(const HubPublisher&) = delete;

  // What the describe socket answers from now on.
  void SetDescription(std::string json);

  // Sends one message of two frames to every consumer subscribed to `topic`. Never waits.
  void Publish(const std::string& topic, std::span<const std::uint8_t> body);
  void Publish(const std::string& topic, zmq::message_t body);

  std::size_t consumers() const { return consumers_.load(); }
  std::uint64_t refused() const { return refused_.load(); }
  std::uint64_t messages() const { return messages_.load(); }
  std::uint64_t bytes() const { return bytes_.load(); }

 private:
  void Serve();
  void AnswerDescribe();
  void AnswerAuthentication();
  void CountConnection(zmq::socket_t& monitor, bool data);

  zmq::context_t context_;
  std::optional<zmq::socket_t> authentication_;  // the ZAP handler, bound before the sockets it guards
  std::vector<std::string> clients_;
  zmq::socket_t publisher_;
  zmq::socket_t describe_;
  zmq::socket_t monitor_;
  zmq::socket_t describeMonitor_;
  CriticalSection lock_;
  std::string description_ GUARDED_BY(lock_);
  std::vector<int> connected_;  // describe thread only: the consumers' connections (descriptors)
  std::atomic<std::size_t> consumers_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> messages_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace tavro::hub
