/*
 * Talks to a hub in two steps: a request socket fetches the hub's description, then a subscriber
 * socket takes row messages and heartbeats. Receive drains that socket and passes row messages to
 * Take, which holds them per topic until the kind's common first row is known, then gives them to
 * Deliver. Deliver checks each message against the description, follows its sequence and row
 * counters and calls the handler. The session value in the description ties the steps together: a
 * heartbeat or delivered message with another value raises DeviceLost.
 */
#include "hub/hub_subscription.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tavro/error.h"

namespace tavro::hub {
namespace {

// Messages taken at most in one Receive, so that a caller that also does other work gets back.
constexpr std::size_t kBatch = 256;
// Messages queued at most at this end (ZeroMQ's receive high-water mark).
constexpr int kReceiveQueue = 100000;

// Wall-clock time for stamping rows; silence is timed with steady_clock instead, so setting the
// host's clock cannot make a hub look lost.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Must run before connect, because ZeroMQ applies these options only to connections made
// afterwards. Without keys the socket keeps ZeroMQ's default mechanism, which does not encrypt.
void Secure(zmq::socket_t& socket, const std::optional<ConsumerKeys>& keys) {
  if (!keys) return;
  socket.set(zmq::sockopt::curve_serverkey, keys->hubPublic);
  socket.set(zmq::sockopt::curve_publickey, keys->client.publicKey);
  socket.set(zmq::sockopt::curve_secretkey, keys->client.secretKey);
}

std::span<const std::uint8_t> Bytes(const zmq::message_t& message) {
  return {static_cast<const std::uint8_t*>(message.data()), message.size()};
}

RowsMessage Decode(const std::string& topic, const zmq::message_t& body) {
  try {
    return DecodeRows(Bytes(body));
  } catch (const Error& e) {
    throw Error("hub message on " + topic + ": " + e.what());
  }
}

}  // namespace

std::optional<ConsumerKeys> KeysFromEnvironment() {
  const char* directory = std::getenv("TAVRO_HUB_KEYS");
  // A variable set to nothing counts as not set, so no directory is looked up.
  if (directory == nullptr || *directory == '\0') return std::nullopt;
  return LoadConsumerKeys(directory);
}

HubDescription DescribeHub(zmq::context_t& context, const std::string& address, const std::optional<ConsumerKeys>& keys,
                           std::chrono::milliseconds timeout) {
  const HubEndpoint endpoint = ParseEndpoint(address);
  zmq::socket_t request(context, zmq::socket_type::req);
  // Without this, closing the context after a timeout could wait on a request that was never sent.
  request.set(zmq::sockopt::linger, 0);
  Secure(request, keys);
  request.connect(endpoint.describe());
  request.send(zmq::str_buffer("describe"), zmq::send_flags::none);
  zmq::pollitem_t item{request.handle(), 0, ZMQ_POLLIN, 0};
  // ZeroMQ's connect succeeds even when nobody listens, and a refused key gives this socket no
  // answer, so both show only as this wait running out.
  zmq::poll(&item, 1, timeout);
  zmq::message_t reply;
  if (!(item.revents & ZMQ_POLLIN) || !request.recv(reply, zmq::recv_flags::dontwait)) {
    std::ostringstream seconds;
    seconds << timeout.count() / 1000.0;
    throw Error("the hub at " + endpoint.data() + " did not answer within " + seconds.str() + " s" +
                (keys ? " (are TAVRO_HUB_KEYS's keys the hub's, and is this client's key listed by it?)"
                      : " (is it serving? one served with keys needs TAVRO_HUB_KEYS)"));
  }
  try {
    return FromJson(reply.to_string());
  } catch (const Error& e) {
    throw Error("the hub at " + endpoint.data() + " describes itself wrongly: " + e.what());
  }
}

HubSubscription::HubSubscription(const std::string& address, const std::optional<ConsumerKeys>& keys,
                                 std::chrono::milliseconds describeTimeout)
    : address_(address), context_(1), socket_(context_, zmq::socket_type::sub) {
  const HubEndpoint endpoint = ParseEndpoint(address);
  description_ = DescribeHub(context_, address, keys, describeTimeout);
  socket_.set(zmq::sockopt::rcvhwm, kReceiveQueue);
  socket_.set(zmq::sockopt::linger, 0);
  Secure(socket_, keys);
  socket_.set(zmq::sockopt::subscribe, kHeartbeatTopic);
  socket_.connect(endpoint.data());
  // Silence is counted from here, so a hub that answered the description but sends nothing
  // afterwards is still reported.
  lastHeard_ = std::chrono::steady_clock::now();
}

void HubSubscription::Subscribe(Kind kind, unsigned group) {
  const KindDescription* described = description_.Find(kind);
  if (described == nullptr) throw InvalidArgument(std::string("the hub at ") + address_ + " serves no " + KindName(kind) + " channels");
  if (group >= described->topics.size())
    throw InvalidArgument("the hub at " + address_ + " has no group " + std::to_string(group) + " of " + KindName(kind));
  const std::string& name = described->topics[group];
  if (topics_.count(name)) return;
  Topic& topic = topics_[name];
  topic.kind = kind;
  topic.group = group;
  starts_[kind];
  socket_.set(zmq::sockopt::subscribe, name);
}

std::optional<std::uint64_t> HubSubscription::startRow(Kind kind) const {
  auto found = starts_.find(kind);
  return found == starts_.end() ? std::nullopt : found->second.row;
}

void HubSubscription::Heard() { lastHeard_ = std::chrono::steady_clock::now(); }

std::size_t HubSubscription::Receive(std::chrono::milliseconds wait, Handler& handler) {
  std::size_t handed = 0;
  zmq::pollitem_t item{socket_.handle(), 0, ZMQ_POLLIN, 0};
  zmq::poll(&item, 1, wait);
  for (std::size_t i = 0; i < kBatch; ++i) {
    zmq::message_t topic, body;
    if (!socket_.recv(topic, zmq::recv_flags::dontwait)) break;
    if (!topic.more() || !socket_.recv(body, zmq::recv_flags::dontwait))
      throw Error("hub message on " + topic.to_string() + ": it has no body");
    // body.more() keeps its value, so the breaks inside end this loop. A frame left unread would
    // be taken for a topic by the next recv.
    while (body.more()) {  // frames beyond the body: not of this format; the body stands
      zmq::message_t extra;
      if (!socket_.recv(extra, zmq::recv_flags::dontwait)) break;
      if (!extra.more()) break;
    }
    Heard();
    if (topic.to_string_view() == kHeartbeatTopic) {
      Heartbeat beat;
      try {
        beat = DecodeHeartbeat(Bytes(body));
      } catch (const Error& e) {
        throw Error(std::string("hub heartbeat: ") + e.what());
      }
      if (beat.session != description_.session)
        throw DeviceLost("the hub at " + address_ + " was started again: open it anew");
      if (beat.ending) throw DeviceLost("the hub at " + address_ + " ended");
      continue;
    }
    Take(topic, body, handler);
    ++handed;
  }
  // Checked after the queue is read: a caller that comes back after 10 s first finds the messages
  // queued meanwhile, and those renew lastHeard_.
  if (std::chrono::steady_clock::now() - lastHeard_ >= kSilence)
    throw DeviceLost("nothing from the hub at " + address_ + " for " + std::to_string(kSilence.count()) + " s");
  return handed;
}

void HubSubscription::Take(zmq::message_t& topicFrame, zmq::message_t& body, Handler& handler) {
  const std::string name = topicFrame.to_string();
  // ZeroMQ matches subscriptions by prefix, so a topic that merely begins with a subscribed name
  // can arrive; the exact lookup drops it.
  auto found = topics_.find(name);
  if (found == topics_.end()) return;  // a topic this end no longer wants
  Topic& topic = found->second;
  const std::int64_t received = Now();
  KindStart& start = starts_[topic.kind];
  if (start.row) {
    Deliver(topic, name, body, handler, received);
    return;
  }
  // The kind's first row is the furthest first row among its groups' first messages.
  topic.held.push_back(std::move(body));
  // Groups whose first messages start at rows 100 and 140 give 140. While a subscribed group of
  // the kind has none, the return below leaves everything held.
  std::uint64_t furthest = 0;
  for (auto& [other, t] : topics_) {
    if (t.kind != topic.kind) continue;
    if (t.held.empty()) return;
    RowsMessage first = Decode(other, t.held.front());
    furthest = std::max(furthest, first.header.firstRow);
  }
  start.row = furthest;
  for (auto& [other, t] : topics_) {
    if (t.kind != topic.kind) continue;
    t.nextRow = furthest;
    t.nextSequence = Decode(other, t.held.front()).header.sequence;
    std::vector<zmq::message_t> held = std::move(t.held);
    t.held.clear();
    for (const zmq::message_t& m : held) Deliver(t, other, m, handler, received);
  }
}

void HubSubscription::Deliver(Topic& topic, const std::string& name, const zmq::message_t& body, Handler& handler,
                              std::int64_t received) {
  RowsMessage message = Decode(name, body);
  const RowsHeader& h = message.header;
  // Subscribe makes a topic only after finding its kind in the description, so Find does not give
  // null here.
  const KindDescription& described = *description_.Find(topic.kind);
  const unsigned firstColumn = topic.group * kGroupColumns;
  // The last group may be narrower: were kGroupColumns 64, 100 channels would leave group 1 the
  // columns 64 to 99, 36 of them.
  const std::size_t columns = std::min<std::size_t>(kGroupColumns, described.channels.size() - firstColumn);
  if (h.session != description_.session) throw DeviceLost("the hub at " + address_ + " was started again: open it anew");
  if (h.kind != topic.kind || h.firstColumn != firstColumn || h.columns != columns)
    throw Error("hub message on " + name + ": its columns are not the ones the hub described for it");
  if (h.sequence < topic.nextSequence || h.firstRow + h.rows <= topic.nextRow) return;  // before the start, or again
  // With nextRow 140, a first message of rows 100 to 149 is skipped whole and nextRow stays. If
  // the next one starts at 150, rows 140 to 149 are reported as missed.
  if (h.firstRow < topic.nextRow) {
    // Straddling the kind's first row: its rows from there on count as missed.
    if (!topic.delivered) return;
    throw Error("hub message on " + name + ": it overlaps rows already handed on");
  }
  topic.delivered = true;
  // Needs the counters before they advance: with row 500 and sequence 7 expected, a message at row
  // 700 with sequence 9 reports 200 rows and 2 messages missed.
  if (h.firstRow > topic.nextRow)
    handler.OnMissed({topic.kind, topic.group, topic.nextRow, h.firstRow - topic.nextRow, h.sequence - topic.nextSequence});
  topic.nextSequence = h.sequence + 1;
  topic.nextRow = h.firstRow + h.rows;
  handler.OnRows(message, topic.group, received);
}

}  // namespace tavro::hub
