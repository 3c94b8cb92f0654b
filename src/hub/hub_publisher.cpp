#include "hub/hub_publisher.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tavro/error.h"

namespace tavro::hub {
namespace {

constexpr char kAuthenticationEndpoint[] = "inproc://zeromq.zap.01";
constexpr int kConnectionEvents = ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED |
                                  ZMQ_EVENT_HANDSHAKE_FAILED_NO_DETAIL | ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL |
                                  ZMQ_EVENT_HANDSHAKE_FAILED_AUTH;
// Messages still queued when the hub ends (its last heartbeat among them) get this long to leave.
constexpr int kLingerMilliseconds = 500;
// A consumer that answers no ZeroMQ heartbeat for this long (a machine that went away) is dropped.
constexpr int kPeerHeartbeatMilliseconds = 2000;
constexpr int kPeerTimeoutMilliseconds = 20000;
constexpr std::chrono::milliseconds kServePoll{100};
// ZeroMQ's threads that write to the consumers' connections: a burst of one block's messages to
// several consumers leaves on several at once.
constexpr int kInputOutputThreads = 4;

void Secure(zmq::socket_t& socket, const std::optional<HubKeys>& keys) {
  if (!keys) return;
  socket.set(zmq::sockopt::curve_server, 1);
  socket.set(zmq::sockopt::curve_secretkey, keys->hub.secretKey);
  socket.set(zmq::sockopt::zap_domain, "tavro-hub");
}

void Bind(zmq::socket_t& socket, const std::string& endpoint) {
  try {
    socket.bind(endpoint);
  } catch (const zmq::error_t& e) {
    throw Error("cannot serve on " + endpoint + ": " + e.what());
  }
}

// Connection events of `socket` (consumers let in, gone, refused) arrive on `monitor`.
void Watch(zmq::socket_t& socket, zmq::socket_t& monitor, const std::string& endpoint) {
  if (zmq_socket_monitor(socket.handle(), endpoint.c_str(), kConnectionEvents) != 0)
    throw Error(std::string("cannot watch the hub's connections: ") + zmq_strerror(zmq_errno()));
  monitor.connect(endpoint);
}

std::string Z85(const zmq::message_t& binaryKey) {
  if (binaryKey.size() != 32) return {};
  char text[41];
  if (zmq_z85_encode(text, static_cast<const std::uint8_t*>(binaryKey.data()), 32) == nullptr) return {};
  return text;
}

}  // namespace

HubPublisher::HubPublisher(const std::vector<HubEndpoint>& endpoints, const std::optional<HubKeys>& keys,
                           int queueMessages)
    : context_(kInputOutputThreads),
      publisher_(context_, zmq::socket_type::pub),
      describe_(context_, zmq::socket_type::rep),
      monitor_(context_, zmq::socket_type::pair),
      describeMonitor_(context_, zmq::socket_type::pair) {
  if (keys) {
    authentication_.emplace(context_, zmq::socket_type::rep);
    authentication_->bind(kAuthenticationEndpoint);
    clients_ = keys->clients;
  }
  publisher_.set(zmq::sockopt::sndhwm, queueMessages);
  publisher_.set(zmq::sockopt::linger, kLingerMilliseconds);
  publisher_.set(zmq::sockopt::heartbeat_ivl, kPeerHeartbeatMilliseconds);
  publisher_.set(zmq::sockopt::heartbeat_timeout, kPeerTimeoutMilliseconds);
  describe_.set(zmq::sockopt::linger, 0);
  Secure(publisher_, keys);
  Secure(describe_, keys);
  Watch(publisher_, monitor_, "inproc://tavro-hub-monitor");
  Watch(describe_, describeMonitor_, "inproc://tavro-hub-describe-monitor");
  for (const HubEndpoint& endpoint : endpoints) {
    Bind(publisher_, endpoint.data());
    Bind(describe_, endpoint.describe());
  }
  server_ = std::thread([this] { Serve(); });
}

HubPublisher::~HubPublisher() {
  stopping_.store(true);
  server_.join();
  zmq_socket_monitor(publisher_.handle(), nullptr, 0);
  zmq_socket_monitor(describe_.handle(), nullptr, 0);
}

void HubPublisher::SetDescription(std::string json) {
  CriticalSection::Guard hold(lock_);
  description_ = std::move(json);
}

void HubPublisher::Publish(const std::string& topic, std::span<const std::uint8_t> body) {
  Publish(topic, zmq::message_t(body.data(), body.size()));
}

void HubPublisher::Publish(const std::string& topic, zmq::message_t body) {
  const std::size_t size = body.size();
  // PUB never blocks: at a consumer's high-water mark its copy is dropped. Every consumer's copy
  // shares the one body.
  publisher_.send(zmq::buffer(topic), zmq::send_flags::sndmore | zmq::send_flags::dontwait);
  publisher_.send(body, zmq::send_flags::dontwait);
  messages_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(topic.size() + size, std::memory_order_relaxed);
}

void HubPublisher::Serve() {
  std::vector<zmq::pollitem_t> items{{describe_.handle(), 0, ZMQ_POLLIN, 0},
                                     {monitor_.handle(), 0, ZMQ_POLLIN, 0},
                                     {describeMonitor_.handle(), 0, ZMQ_POLLIN, 0}};
  if (authentication_) items.push_back({authentication_->handle(), 0, ZMQ_POLLIN, 0});
  while (!stopping_.load()) {
    try {
      zmq::poll(items, kServePoll);
      if (items[0].revents & ZMQ_POLLIN) AnswerDescribe();
      if (items[1].revents & ZMQ_POLLIN) CountConnection(monitor_, true);
      if (items[2].revents & ZMQ_POLLIN) CountConnection(describeMonitor_, false);
      if (items.size() > 3 && (items[3].revents & ZMQ_POLLIN)) AnswerAuthentication();
    } catch (const zmq::error_t&) {
      // A request that broke off mid-way; the next one is served afresh.
    }
  }
}

void HubPublisher::AnswerDescribe() {
  zmq::message_t request;
  if (!describe_.recv(request, zmq::recv_flags::dontwait)) return;
  while (request.more()) {  // a request of several frames is answered once, as one
    if (!describe_.recv(request, zmq::recv_flags::dontwait)) break;
  }
  std::string reply;
  if (request.to_string_view() == "describe") {
    CriticalSection::Guard hold(lock_);
    reply = description_;
  } else {
    reply = R"({"error": "unknown request: send describe"})";
  }
  describe_.send(zmq::buffer(reply), zmq::send_flags::dontwait);
}

// ZAP (ZeroMQ RFC 27): frames version, request id, domain, address, identity, mechanism, then
// the mechanism's credentials (CURVE: the client's public key, 32 bytes). The reply names the
// request and says 200 (let in) or 400 (refused).
void HubPublisher::AnswerAuthentication() {
  std::vector<zmq::message_t> frames;
  do {
    frames.emplace_back();
    if (!authentication_->recv(frames.back(), zmq::recv_flags::dontwait)) return;
  } while (frames.back().more());
  if (frames.size() < 2) return;
  const bool curve = frames.size() >= 7 && frames[5].to_string_view() == "CURVE";
  const std::string key = curve ? Z85(frames[6]) : std::string();
  const bool allowed = !key.empty() && std::find(clients_.begin(), clients_.end(), key) != clients_.end();
  authentication_->send(zmq::buffer(std::string_view("1.0")), zmq::send_flags::sndmore);
  authentication_->send(frames[1], zmq::send_flags::sndmore);
  authentication_->send(zmq::buffer(std::string_view(allowed ? "200" : "400")), zmq::send_flags::sndmore);
  authentication_->send(zmq::buffer(std::string_view(allowed ? "OK" : "this client's key is not listed")),
                        zmq::send_flags::sndmore);
  authentication_->send(zmq::buffer(key), zmq::send_flags::sndmore);
  authentication_->send(zmq::message_t(), zmq::send_flags::none);
}

// A monitor event is two frames: event number (2 bytes) and value (4 bytes: the descriptor),
// then the endpoint. Consumers are counted by their data connections; a handshake refused on
// either socket (a wrong hub key, a client key not listed) is a refusal.
void HubPublisher::CountConnection(zmq::socket_t& monitor, bool data) {
  zmq::message_t event, address;
  if (!monitor.recv(event, zmq::recv_flags::dontwait)) return;
  if (event.more()) (void)monitor.recv(address, zmq::recv_flags::dontwait);
  if (event.size() < 6) return;
  std::uint16_t number;
  std::int32_t fd;
  std::memcpy(&number, event.data(), 2);
  std::memcpy(&fd, static_cast<const char*>(event.data()) + 2, 4);
  if (number != ZMQ_EVENT_HANDSHAKE_SUCCEEDED && number != ZMQ_EVENT_DISCONNECTED) {
    refused_.fetch_add(1);
    return;
  }
  if (!data) return;
  auto found = std::find(connected_.begin(), connected_.end(), fd);
  if (number == ZMQ_EVENT_HANDSHAKE_SUCCEEDED && found == connected_.end()) connected_.push_back(fd);
  if (number == ZMQ_EVENT_DISCONNECTED && found != connected_.end()) connected_.erase(found);
  consumers_.store(connected_.size());
}

}  // namespace tavro::hub
