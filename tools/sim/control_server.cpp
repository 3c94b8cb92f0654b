/*
 * Accepts control connections one after another on a thread of its own, splits the incoming bytes
 * into requests, carries them out or refuses them, and answers. Each reply is first planned under
 * the mutex, where the armed faults are worked in, and then sent without it, so a slow or stalled
 * reply does not block the other methods. Those may be called from other threads and share the
 * device state, the faults and the list of requests with the serving thread. The stop signal ends
 * its waits.
 */
#include "sim/control_server.h"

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

// Closed also stands for a failed receive: in both cases the connection is given up.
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
  // Checked before each receive, so the buffer can end up to 4095 bytes above the limit.
  while (buffer.size() < (1u << 20)) {
    ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    // Covers an empty queue, an error and a closed connection alike. After a close the request
    // already read is still answered, and the next ReadMore finds the end.
    if (got <= 0) return;
    buffer.insert(buffer.end(), chunk, chunk + got);
  }
}

}  // namespace

// `start_` copies members of this object, so they must be declared before it: members are
// initialized in the order of their declaration.
ControlServer::ControlServer(int listener, const SimulatorConfig& config, StreamGenerator& streams, EventLog& log,
                             const WakeSignal& stop)
    : listener_(listener),
      address_(config.address),
      incompleteRequestTimeout_(config.incompleteRequestTimeout),
      streams_(streams),
      log_(log),
      stop_(stop),
      serial_(config.serial),
      protocolVersion_(config.protocolVersion),
      headstages_(config.headstages),
      start_{serial_, protocolVersion_, headstages_, faults_} {
  // Started in the body, when the members that Serve uses have been initialized.
  thread_ = std::thread([this] { Serve(); });
}

// Serve returns only when the stop signal is raised, so the owner must raise it first or the join
// waits forever.
ControlServer::~ControlServer() {
  if (thread_.joinable()) thread_.join();
}

// A stream needs two things: its start command on the control connection and then a start byte. A
// byte without the command is counted and logged but starts nothing. The mutex is held to the end,
// so that a stop command cannot come between the check and the start; `streams_` must therefore
// not call back into this object from here.
void ControlServer::StartByte(StreamKind kind, const sockaddr_in& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_.CountStartByte(kind);
  const bool commanded = kind == StreamKind::Headstage     ? state_.headstageRunning
                         : kind == StreamKind::PanelAnalog ? state_.panelRunning
                                                           : state_.digitalRunning;
  log_.Write({{"event", "start"}, {"kind", StreamKindName(kind)}, {"from", FormatEndpoint(from)}, {"commanded", commanded}});
  if (!commanded) {
    std::fprintf(stderr, "tavro-sim %s: %s start byte from %s without its start command: nothing sent\n",
                 address_.c_str(), StreamKindName(kind), FormatEndpoint(from).c_str());
    return;
  }
  streams_.Start(kind, from, state_.channelSet);
}

std::uint16_t ControlServer::Serial() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serial_;
}

// Returns a copy, since the serving thread may append as soon as the lock is released.
std::vector<RecordedRequest> ControlServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Returns at once when enough requests are there already, and false when the time runs out.
// Refused requests count too. A request is recorded before it is carried out, so reaching the
// count does not mean that its reply has been sent.
bool ControlServer::WaitForRequestCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requestsChanged_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ControlServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void ControlServer::SetHeadstage(int slot, HeadstageRecord record) {
  // Slots count from 1, the array from 0: slot 10 is element 9.
  if (slot < 1 || slot > 10) throw std::out_of_range("headstage slot must be 1 to 10");
  std::lock_guard<std::mutex> lock(mutex_);
  headstages_[static_cast<std::size_t>(slot - 1)] = record;
}

void ControlServer::SetIdentity(std::uint16_t serial, std::uint8_t protocolVersion) {
  std::lock_guard<std::mutex> lock(mutex_);
  serial_ = serial;
  protocolVersion_ = protocolVersion;
}

// Good for one reply: PlanReply removes the entry when it uses it. Arming the same code again
// before that replaces the earlier failure.
void ControlServer::FailNext(char code, char status, std::string text, bool withNul) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.failNext[static_cast<std::uint8_t>(code)] = {static_cast<std::uint8_t>(status), std::move(text), withNul};
}

void ControlServer::CloseConnectionBeforeReply(char code) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.closeBefore.insert(static_cast<std::uint8_t>(code));
}

void ControlServer::CloseConnectionMidReply(char code, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.closeMid[static_cast<std::uint8_t>(code)] = bytes;
}

void ControlServer::StallMidReply(char code, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.stallMid[static_cast<std::uint8_t>(code)] = bytes;
}

void ControlServer::SetRawReply(char code, std::vector<std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.rawReply[static_cast<std::uint8_t>(code)] = std::move(bytes);
}

// Stays in force until a negative length removes it or Reset restores the start faults. 0 is a
// real setting: a payload cut to nothing.
void ControlServer::SetWrongPayloadLength(char code, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (length < 0) {
    faults_.payloadLength.erase(static_cast<std::uint8_t>(code));
  } else {
    faults_.payloadLength[static_cast<std::uint8_t>(code)] = static_cast<std::size_t>(length);
  }
}

void ControlServer::SetReplyOneBytePerWrite(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.oneBytePerWrite = on;
}

void ControlServer::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.delay = delay;
}

// Stays in force like the payload length; a zero status removes it, so a zero byte cannot be
// forced this way.
void ControlServer::SetStatusByte(char code, char status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (status == 0) {
    faults_.statusByte.erase(static_cast<std::uint8_t>(code));
  } else {
    faults_.statusByte[static_cast<std::uint8_t>(code)] = static_cast<std::uint8_t>(status);
  }
}

// An empty text does not remove the entry but is sent as an empty text.
void ControlServer::SetReplyText(char code, std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.replyText[static_cast<std::uint8_t>(code)] = std::move(text);
}

// Puts back the identity, headstages and faults kept in `start_` and clears all commands, so a
// stream needs its start command again before a start byte counts. The number of connections is
// kept, and the stream generator is not told.
void ControlServer::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  serial_ = start_.serial;
  protocolVersion_ = start_.protocolVersion;
  headstages_ = start_.headstages;
  faults_ = start_.faults;
  state_ = ControlState{};
  requests_.clear();
  requestsChanged_.notify_all();
}

// Faults armed but not yet used are kept as well, so each later Reset arms them again.
void ControlServer::KeepAsStartConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = {serial_, protocolVersion_, headstages_, faults_};
}

// Fills only the fields that belong to the control side. One lock for all of them makes the values
// fit together.
void ControlServer::ReportTo(DeviceState& state) const {
  std::lock_guard<std::mutex> lock(mutex_);
  state.channelSet = state_.channelSet;
  state.headstageRunning = state_.headstageRunning;
  state.panelRunning = state_.panelRunning;
  state.digitalRunning = state_.digitalRunning;
  state.speakerLevel = state_.speakerLevel;
  state.monitorOrdinal = state_.monitorOrdinal;
  state.dividerMinusOne = state_.dividerMinusOne;
  state.controlConnections = connections_;
}

void ControlServer::Serve() {
  for (;;) {
    WaitResult ready = WaitReadable(listener_, stop_, std::chrono::milliseconds(-1));
    if (ready == WaitResult::Woken) return;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    // The next connection is accepted only after ServeConnection has returned; until then a second
    // client waits in the listener's queue.
    FileDescriptor connection(accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    if (!connection.Valid()) {
      if (errno != EINTR && errno != ECONNABORTED) std::perror("tavro-sim: accept");
      continue;
    }
    int on = 1;
    // Without this the kernel could hold small writes back and join them, which would undo the
    // replies sent one byte at a time.
    setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
    }
    log_.Write({{"event", "connected"}, {"peer", FormatEndpoint(peer)}});
    ServeConnection(std::move(connection));
    log_.Write({{"event", "disconnected"}, {"peer", FormatEndpoint(peer)}});
  }
}

void ControlServer::ServeConnection(FileDescriptor connection) {
  const int fd = connection.Get();
  std::vector<std::uint8_t> buffer;
  for (;;) {
    if (buffer.empty()) {
      ReadResult r = ReadMore(fd, stop_, buffer, std::chrono::milliseconds(-1));
      if (r != ReadResult::Data) return;
    }
    ReplyPlan plan;
    // The first byte alone fixes how many bytes must follow, so an unknown code leaves no way to
    // find the end of the request. Everything waiting is then taken as part of it.
    std::optional<std::size_t> length = RequestLength(buffer[0]);
    if (!length) {
      DrainWaiting(fd, buffer);
      plan = Refuse(buffer, "Unknown command");
    } else {
      bool incomplete = false;
      while (buffer.size() < *length) {
        // The time limit starts anew with each receive, so it bounds the pause between pieces and
        // not the whole request.
        ReadResult r = ReadMore(fd, stop_, buffer, incompleteRequestTimeout_);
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
        // A client must wait for the reply before it sends again. 'R' and 'P' arriving together
        // are 2 bytes where 'R' allows 1, so both are refused as one request and neither is
        // carried out.
        plan = buffer.size() > *length ? Refuse(buffer, "Request too long") : Execute(buffer);
      }
    }
    // Refused bytes are dropped here and not searched for another request. What arrives later
    // starts a new one.
    buffer.clear();
    if (!SendReply(fd, plan)) return;
  }
}

void ControlServer::Record(RecordedRequest request) {
  // Built before the request is moved into the list, because the move empties its payload.
  LogEntry entry{{"event", "request"},
                 {"code", ByteString(std::string(1, request.code))},
                 {"payload", HexBytes(request.payload)}};
  if (!request.refusal.empty()) entry["refused"] = request.refusal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  requestsChanged_.notify_all();
  log_.Write(entry);
}

// Needs at least one byte, since the first serves as the code. The reply passes through PlanReply
// like others, so an armed fault for that code is used up by a refusal too.
ControlServer::ReplyPlan ControlServer::Refuse(const std::vector<std::uint8_t>& bytes, const std::string& reason) {
  std::fprintf(stderr, "tavro-sim %s: refused a request of %zu bytes starting with 0x%02x: %s\n",
               address_.c_str(), bytes.size(), bytes[0], reason.c_str());
  // Record takes the mutex itself, so it must come before the lock below; std::mutex cannot be
  // locked twice by one thread.
  Record({static_cast<char>(bytes[0]), std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()), reason});
  std::lock_guard<std::mutex> lock(mutex_);
  return PlanReply(bytes[0], kFailure, reason, std::nullopt);
}

// Expects a request of exactly the length its code demands, since the payload bytes are read
// without a check.
ControlServer::ReplyPlan ControlServer::Execute(const std::vector<std::uint8_t>& request) {
  const std::uint8_t code = request[0];
  std::string refusal;
  if (code == 'W' && request[1] > 100) refusal = "Speaker level out of range";
  // Low byte first: 0x1E 0x02 is 30 + 512 = 542 and passes, 0x1D 0x02 is 541 and is refused.
  if (code == 'Y' && (request[1] | request[2] << 8) < 542) refusal = "Divider out of range";
  if (!refusal.empty()) {
    std::fprintf(stderr, "tavro-sim %s: refused %c: %s\n", address_.c_str(), code, refusal.c_str());
  }
  Record({static_cast<char>(code), std::vector<std::uint8_t>(request.begin() + 1, request.end()), refusal});

  std::lock_guard<std::mutex> lock(mutex_);
  if (!refusal.empty()) return PlanReply(code, kFailure, refusal, std::nullopt);
  // A failure reply means the device did not carry the command out.
  if (faults_.failNext.count(code)) return PlanReply(code, kSuccess, "", std::nullopt);

  std::optional<std::vector<std::uint8_t>> payload;
  switch (code) {
    case 'G': std::copy(request.begin() + 1, request.end(), state_.channelSet.begin()); break;
    // The start commands P, R and T only set a flag; sending begins with StartByte. The stop
    // commands clear the flag and also stop the stream.
    case 'P': state_.panelRunning = true; break;
    case 'Q':
      state_.panelRunning = false;
      streams_.Stop(StreamKind::PanelAnalog);
      break;
    case 'R': state_.headstageRunning = true; break;
    case 'S':
      state_.headstageRunning = false;
      streams_.Stop(StreamKind::Headstage);
      break;
    case 'T': state_.digitalRunning = true; break;
    case 'U':
      state_.digitalRunning = false;
      streams_.Stop(StreamKind::PanelDigital);
      break;
    case 'W': state_.speakerLevel = request[1]; break;
    case 'X': state_.monitorOrdinal = static_cast<std::uint16_t>(request[1] | request[2] << 8); break;
    case 'Y':
      state_.dividerMinusOne = static_cast<std::uint16_t>(request[1] | request[2] << 8);
      streams_.SetPanelDivider(state_.dividerMinusOne);
      break;
    case 'V': payload = InventoryPayload(headstages_); break;
    case 'Z': payload = IdentityPayload(serial_, protocolVersion_); break;
  }
  auto text = faults_.replyText.find(code);
  // A replaced text applies to commands that were carried out; refusals keep their reason.
  return PlanReply(code, kSuccess, text == faults_.replyText.end() ? kSuccessText : text->second, std::move(payload));
}

// Must be called with the mutex held, because it reads the faults and removes those meant for one
// reply. Several faults can meet in one reply: a failure replaces status, text and payload, raw
// bytes then replace the whole, and the closing and stalling faults decide how much of the result
// is sent.
ControlServer::ReplyPlan ControlServer::PlanReply(std::uint8_t code, std::uint8_t status, std::string text,
                                                  std::optional<std::vector<std::uint8_t>> payload) {
  ReplyPlan plan;
  plan.oneBytePerWrite = faults_.oneBytePerWrite;
  plan.delay = faults_.delay;
  if (auto fail = faults_.failNext.find(code); fail != faults_.failNext.end()) {
    plan.bytes = BuildReply(fail->second.status, fail->second.text, fail->second.withNul, nullptr);
    faults_.failNext.erase(fail);
  } else {
    // A forced status or length touches only successes, so a refusal always keeps its failure
    // status.
    if (status == kSuccess) {
      if (auto forced = faults_.statusByte.find(code); forced != faults_.statusByte.end()) status = forced->second;
      // Codes that answer without a payload have none to resize, and their setting has no effect.
      if (auto length = faults_.payloadLength.find(code); payload && length != faults_.payloadLength.end()) {
        ForcePayloadLength(*payload, length->second);
      }
    }
    plan.bytes = BuildReply(status, text, true, payload ? &*payload : nullptr);
  }
  if (auto raw = faults_.rawReply.find(code); raw != faults_.rawReply.end()) {
    // Replaces even a planned failure, which has been used up by now.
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

// Returns whether the connection may go on. False makes ServeConnection return, after a planned
// close or stall, a failed send or the stop signal.
bool ControlServer::SendReply(int fd, const ReplyPlan& plan) {
  // Waiting on the stop signal's own descriptor is a sleep that ends early when the stop is
  // raised.
  if (plan.delay.count() > 0 && WaitReadable(stop_.Fd(), stop_, plan.delay) == WaitResult::Woken) return false;
  if (plan.closeBefore) {
    // The client sees the end of the stream instead of a reply, although the command may have been
    // carried out already.
    shutdown(fd, SHUT_WR);
    return false;
  }
  // The shortest of the reply and the two limits wins. A 13-byte identity reply with a limit of 5
  // ends after the NUL of "OK", before the payload length; with a limit of 20 all 13 bytes are
  // sent, and the close or stall still follows.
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
    // Reading on lets the loop notice when the client closes; the stop signal ends it too.
    while (WaitReadable(fd, stop_, std::chrono::milliseconds(-1)) == WaitResult::Readable) {
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    return false;
  }
  return true;
}

}  // namespace tavrosim
