#include "sim/simulator.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "sim/control_protocol.h"
#include "sim/text_format.h"

namespace tavrosim {

namespace {

constexpr std::uint8_t kSuccess = '2';
constexpr std::uint8_t kFailure = '4';
const char kSuccessText[] = "OK";

}  // namespace

Simulator::Simulator(SimulatorConfig config)
    : config_(std::move(config)),
      controlListener_(OpenTcpListener(config_.address, config_.port)),
      udpSocket_(OpenUdpSocket(config_.address, config_.port)),
      serial_(config_.serial),
      protocolVersion_(config_.protocolVersion),
      headstages_(config_.headstages),
      data_(config_.data),
      discovery_(config_.discovery),
      otherPortSocket_(OpenUdpSocket(config_.address, 0)) {
  start_ = {serial_, protocolVersion_, headstages_, data_, discovery_, faults_};
  controlThread_ = std::thread([this] { ServeControl(); });
  datagramThread_ = std::thread([this] { ServeDatagrams(); });
  streamThread_ = std::thread([this] { ServeStreams(); });
}

Simulator::~Simulator() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  streamsChanged_.notify_all();
  stop_.Raise();
  for (std::thread* thread : {&controlThread_, &datagramThread_, &streamThread_}) {
    if (thread->joinable()) thread->join();
  }
}

void Simulator::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t k = 0; k < kStreamKinds; ++k) StopStreaming(static_cast<StreamKind>(k));
  serial_ = start_.serial;
  protocolVersion_ = start_.protocolVersion;
  headstages_ = start_.headstages;
  data_ = start_.data;
  discovery_ = start_.discovery;
  faults_ = start_.faults;
  std::size_t connections = state_.controlConnections;
  state_ = DeviceState{};
  state_.controlConnections = connections;
  requests_.clear();
  pendingAnswers_.clear();
  std::fill(sentById_.begin(), sentById_.end(), 0);
  ++resets_;
  requestsChanged_.notify_all();
}

void Simulator::KeepAsStartConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = {serial_, protocolVersion_, headstages_, data_, discovery_, faults_};
}

std::vector<RecordedRequest> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool Simulator::WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requestsChanged_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void Simulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

DeviceState Simulator::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  DeviceState state = state_;
  for (std::uint32_t id = 0; id < sentById_.size(); ++id) {
    if (sentById_[id] != 0) state.sentPerStream[id] = sentById_[id];
  }
  return state;
}

void Simulator::SetHeadstage(int slot, HeadstageRecord record) {
  if (slot < 1 || slot > 10) throw std::out_of_range("headstage slot must be 1 to 10");
  std::lock_guard<std::mutex> lock(mutex_);
  headstages_[static_cast<std::size_t>(slot - 1)] = record;
}

void Simulator::SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion) {
  std::lock_guard<std::mutex> lock(mutex_);
  serial_ = serial;
  protocolVersion_ = protocolVersion;
}

void Simulator::FailNext(char code, char status, std::string text, bool withNul) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.failNext[static_cast<std::uint8_t>(code)] = {static_cast<std::uint8_t>(status), std::move(text), withNul};
}

void Simulator::CloseConnectionBeforeReply(char code) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.closeBefore.insert(static_cast<std::uint8_t>(code));
}

void Simulator::CloseConnectionMidReply(char code, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.closeMid[static_cast<std::uint8_t>(code)] = bytes;
}

void Simulator::StallMidReply(char code, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.stallMid[static_cast<std::uint8_t>(code)] = bytes;
}

void Simulator::SetRawReply(char code, std::vector<std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.rawReply[static_cast<std::uint8_t>(code)] = std::move(bytes);
}

void Simulator::SetWrongPayloadLength(char code, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length < 0) {
    faults_.payloadLength.erase(static_cast<std::uint8_t>(code));
  } else {
    faults_.payloadLength[static_cast<std::uint8_t>(code)] = static_cast<std::size_t>(length);
  }
}

void Simulator::SetReplyOneBytePerWrite(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.oneBytePerWrite = on;
}

void Simulator::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.delay = delay;
}

void Simulator::SetStatusByte(char code, char status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status == 0) {
    faults_.statusByte.erase(static_cast<std::uint8_t>(code));
  } else {
    faults_.statusByte[static_cast<std::uint8_t>(code)] = static_cast<std::uint8_t>(status);
  }
}

void Simulator::SetReplyText(char code, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.replyText[static_cast<std::uint8_t>(code)] = std::move(text);
}

DataConfig Simulator::Data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

void Simulator::SetData(DataConfig data) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = std::move(data);
  streamsChanged_.notify_all();
}

void Simulator::AddDataFault(DataFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.faults.push_back(fault);
}

void Simulator::ClearDataFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.faults.clear();
  data_.dropProbability = 0;
}

DiscoveryConfig Simulator::Discovery() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discovery_;
}

void Simulator::SetDiscovery(DiscoveryConfig discovery) {
  std::lock_guard<std::mutex> lock(mutex_);
  discovery_ = discovery;
}

bool Simulator::WaitForDatagramsSent(StreamKind kind, std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return datagramsSent_.wait_for(lock, timeout,
                                 [&] { return state_.datagramsSent[static_cast<std::size_t>(kind)] >= count; });
}

void Simulator::SetEventLog(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(logMutex_);
  logSink_ = std::move(sink);
}

void Simulator::Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (logSink_) logSink_(line);
}

// ---- control connection ----

void Simulator::ServeControl() {
  for (;;) {
    WaitResult ready = WaitReadable(controlListener_.Get(), stop_, std::chrono::milliseconds(-1));
    if (ready == WaitResult::Woken) return;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    FileDescriptor connection(
        accept4(controlListener_.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    if (!connection.Valid()) {
      if (errno != EINTR && errno != ECONNABORTED) std::perror("tavro-sim: accept");
      continue;
    }
    int on = 1;
    setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++state_.controlConnections;
    }
    Log("{\"event\":\"connected\",\"peer\":" + JsonString(FormatEndpoint(peer)) + "}");
    ServeConnection(std::move(connection));
    Log("{\"event\":\"disconnected\",\"peer\":" + JsonString(FormatEndpoint(peer)) + "}");
  }
}

namespace {

enum class ReadResult { Data, Closed, Woken, TimedOut };

// Appends what one receive brings; waits up to `timeout` (negative: no limit) for it.
ReadResult ReadMore(int fd, const WakeSignal& stop, std::vector<std::uint8_t>& buffer,
                    std::chrono::milliseconds timeout) {
  WaitResult ready = WaitReadable(fd, stop, timeout);
  if (ready == WaitResult::Woken) return ReadResult::Woken;
  if (ready == WaitResult::TimedOut) return ReadResult::TimedOut;
  std::uint8_t chunk[4096];
  ssize_t got;
  do {
    got = recv(fd, chunk, sizeof chunk, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return ReadResult::Closed;
  buffer.insert(buffer.end(), chunk, chunk + got);
  return ReadResult::Data;
}

// Takes whatever is already waiting on the connection, without blocking (at most 1 MB, so that
// a client that never stops sending cannot keep the device here).
void DrainWaiting(int fd, std::vector<std::uint8_t>& buffer) {
  std::uint8_t chunk[4096];
  while (buffer.size() < (1u << 20)) {
    ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    buffer.insert(buffer.end(), chunk, chunk + got);
  }
}

}  // namespace

void Simulator::ServeConnection(FileDescriptor connection) {
  const int fd = connection.Get();
  std::vector<std::uint8_t> buffer;
  for (;;) {
    if (buffer.empty()) {
      ReadResult r = ReadMore(fd, stop_, buffer, std::chrono::milliseconds(-1));
      if (r != ReadResult::Data) return;
    }
    ReplyPlan plan;
    std::optional<std::size_t> length = RequestLength(buffer[0]);
    if (!length) {
      DrainWaiting(fd, buffer);
      plan = Refuse(buffer, "Unknown command");
    } else {
      bool incomplete = false;
      while (buffer.size() < *length) {
        ReadResult r = ReadMore(fd, stop_, buffer, config_.incompleteRequestTimeout);
        if (r == ReadResult::Closed || r == ReadResult::Woken) return;
        if (r == ReadResult::TimedOut) {
          incomplete = true;
          break;
        }
      }
      if (incomplete) {
        plan = Refuse(buffer, "Incomplete request");
      } else {
        DrainWaiting(fd, buffer);
        plan = buffer.size() > *length ? Refuse(buffer, "Request too long") : Execute(buffer);
      }
    }
    buffer.clear();
    if (!SendReply(fd, plan)) return;
  }
}

void Simulator::Record(RecordedRequest request) {
  std::string line = "{\"event\":\"request\",\"code\":" + JsonString(std::string(1, request.code)) +
                     ",\"payload\":\"" + HexBytes(request.payload) + "\"";
  if (!request.refusal.empty()) line += ",\"refused\":" + JsonString(request.refusal);
  line += "}";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  requestsChanged_.notify_all();
  Log(line);
}

Simulator::ReplyPlan Simulator::Refuse(const std::vector<std::uint8_t>& bytes, const std::string& reason) {
  std::fprintf(stderr, "tavro-sim %s: refused a request of %zu bytes starting with 0x%02x: %s\n",
               config_.address.c_str(), bytes.size(), bytes[0], reason.c_str());
  Record({static_cast<char>(bytes[0]), std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()), reason});
  std::lock_guard<std::mutex> lock(mutex_);
  return PlanReply(bytes[0], kFailure, reason, std::nullopt);
}

Simulator::ReplyPlan Simulator::Execute(const std::vector<std::uint8_t>& request) {
  const std::uint8_t code = request[0];
  std::string refusal;
  if (code == 'W' && request[1] > 100) refusal = "Speaker level out of range";
  if (code == 'Y' && (request[1] | request[2] << 8) < 542) refusal = "Divider out of range";
  if (!refusal.empty()) {
    std::fprintf(stderr, "tavro-sim %s: refused %c: %s\n", config_.address.c_str(), code, refusal.c_str());
  }
  Record({static_cast<char>(code), std::vector<std::uint8_t>(request.begin() + 1, request.end()), refusal});

  std::lock_guard<std::mutex> lock(mutex_);
  if (!refusal.empty()) return PlanReply(code, kFailure, refusal, std::nullopt);
  // A failure reply means the device did not carry the command out.
  if (faults_.failNext.count(code)) return PlanReply(code, kSuccess, "", std::nullopt);

  std::optional<std::vector<std::uint8_t>> payload;
  switch (code) {
    case 'G': std::copy(request.begin() + 1, request.end(), state_.channelSet.begin()); break;
    case 'P': state_.panelRunning = true; break;
    case 'Q':
      state_.panelRunning = false;
      StopStreaming(StreamKind::PanelAnalog);
      break;
    case 'R': state_.headstageRunning = true; break;
    case 'S':
      state_.headstageRunning = false;
      StopStreaming(StreamKind::Headstage);
      break;
    case 'T': state_.digitalRunning = true; break;
    case 'U':
      state_.digitalRunning = false;
      StopStreaming(StreamKind::PanelDigital);
      break;
    case 'W': state_.speakerLevel = request[1]; break;
    case 'X': state_.monitorOrdinal = static_cast<std::uint16_t>(request[1] | request[2] << 8); break;
    case 'Y': state_.dividerMinusOne = static_cast<std::uint16_t>(request[1] | request[2] << 8); break;
    case 'V': payload = InventoryPayload(headstages_); break;
    case 'Z': payload = IdentityPayload(serial_, protocolVersion_); break;
  }
  auto text = faults_.replyText.find(code);
  return PlanReply(code, kSuccess, text == faults_.replyText.end() ? kSuccessText : text->second, std::move(payload));
}

// Called with mutex_ held. Applies the reply faults that are set for `code`.
Simulator::ReplyPlan Simulator::PlanReply(std::uint8_t code, std::uint8_t status, std::string text,
                                          std::optional<std::vector<std::uint8_t>> payload) {
  ReplyPlan plan;
  plan.oneBytePerWrite = faults_.oneBytePerWrite;
  plan.delay = faults_.delay;
  if (auto fail = faults_.failNext.find(code); fail != faults_.failNext.end()) {
    plan.bytes = BuildReply(fail->second.status, fail->second.text, fail->second.withNul, nullptr);
    faults_.failNext.erase(fail);
  } else {
    if (status == kSuccess) {
      if (auto forced = faults_.statusByte.find(code); forced != faults_.statusByte.end()) status = forced->second;
      if (auto length = faults_.payloadLength.find(code); payload && length != faults_.payloadLength.end()) {
        ForcePayloadLength(*payload, length->second);
      }
    }
    plan.bytes = BuildReply(status, text, true, payload ? &*payload : nullptr);
  }
  if (auto raw = faults_.rawReply.find(code); raw != faults_.rawReply.end()) {
    plan.bytes = std::move(raw->second);
    faults_.rawReply.erase(raw);
  }
  if (faults_.closeBefore.erase(code)) plan.closeBefore = true;
  if (auto mid = faults_.closeMid.find(code); mid != faults_.closeMid.end()) {
    plan.closeAfter = mid->second;
    faults_.closeMid.erase(mid);
  }
  if (auto stall = faults_.stallMid.find(code); stall != faults_.stallMid.end()) {
    plan.stallAfter = stall->second;
    faults_.stallMid.erase(stall);
  }
  return plan;
}

bool Simulator::SendReply(int fd, const ReplyPlan& plan) {
  if (plan.delay.count() > 0 && WaitReadable(stop_.Fd(), stop_, plan.delay) == WaitResult::Woken) return false;
  if (plan.closeBefore) {
    shutdown(fd, SHUT_WR);
    return false;
  }
  std::size_t count = plan.bytes.size();
  if (plan.closeAfter && *plan.closeAfter < count) count = *plan.closeAfter;
  if (plan.stallAfter && *plan.stallAfter < count) count = *plan.stallAfter;
  if (plan.oneBytePerWrite) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!SendAll(fd, &plan.bytes[i], 1)) return false;
      // A short pause, so that every byte reaches the client in a read of its own.
      if (i + 1 < count && WaitReadable(stop_.Fd(), stop_, std::chrono::milliseconds(2)) == WaitResult::Woken) {
        return false;
      }
    }
  } else if (!SendAll(fd, plan.bytes.data(), count)) {
    return false;
  }
  if (plan.closeAfter) {
    shutdown(fd, SHUT_WR);
    return false;
  }
  if (plan.stallAfter) {
    // Silent from now on: whatever the client sends is read and dropped until it closes.
    std::uint8_t chunk[4096];
    while (WaitReadable(fd, stop_, std::chrono::milliseconds(-1)) == WaitResult::Readable) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    return false;
  }
  return true;
}

}  // namespace tavrosim
