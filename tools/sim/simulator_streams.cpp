// The data side of the simulator: start bytes and discovery probes on the UDP port, and the
// streams that a start sets going.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/sample_function.h"
#include "sim/simulator.h"
#include "sim/text_format.h"

namespace tavrosim {

namespace {

constexpr std::uint8_t kStartHeadstage = 0x03;
constexpr std::uint8_t kStartPanelAnalog = 0x01;
constexpr std::uint8_t kStartPanelDigital = 0x05;
constexpr std::uint8_t kProbe = 0x04;
constexpr double kHeadstageRate = 25000.0;
constexpr double kPanelClock = 40e6;
// A batch holds 64 datagrams, and room for the two extra copies a duplicate and a swapped
// datagram can add behind the last of them.
constexpr std::size_t kBatchSize = 66;
constexpr std::size_t kSlotSize = 2048;  // room for the largest oversize datagram

std::size_t Index(StreamKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Datagrams on their way to one destination, sent together with one sendmmsg.
class Simulator::Batch {
 public:
  // The slots are allocated once, 66 times 2048 or 135168 bytes, and reused after Clear. The
  // storage does not move, so a pointer from Next stays good while later datagrams are committed;
  // EmitDatagram depends on that when it copies a duplicate.
  Batch() : slots_(kBatchSize * kSlotSize), lengths_(kBatchSize), streams_(kBatchSize) {}
  std::size_t Count() const { return count_; }
  void Clear() { count_ = 0; }
  // Room for the next datagram; Commit makes it part of the batch.
  std::uint8_t* Next() { return &slots_[count_ * kSlotSize]; }
  // The bytes have to be in the slot before this call, because it moves Next on to the following
  // slot. streamId is the stream the datagram was made for, which a StreamId fault leaves alone,
  // so the per-stream counts stay with the real stream.
  void Commit(std::size_t length, std::uint32_t streamId) {
    lengths_[count_] = length;
    streams_[count_] = streamId;
    ++count_;
  }
  std::uint32_t StreamOf(std::size_t i) const { return streams_[i]; }
  // Reads the RTP timestamp from bytes 4 to 7, most significant byte first: 00 00 01 00 gives 256.
  // A datagram truncated below 8 bytes did not carry all of it and yields 0.
  std::uint32_t TimestampOf(std::size_t i) const {
    const std::uint8_t* d = &slots_[i * kSlotSize];
    return lengths_[i] < 8 ? 0 : static_cast<std::uint32_t>(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7];
  }

  // Sends everything; returns how many datagrams left the socket.
  std::size_t Send(int fd, const sockaddr_in& to) {
    mmsghdr messages[kBatchSize];
    iovec parts[kBatchSize];
    for (std::size_t i = 0; i < count_; ++i) {
      parts[i] = {&slots_[i * kSlotSize], lengths_[i]};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
      messages[i].msg_hdr.msg_namelen = sizeof to;
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t sent = 0;
    while (sent < count_) {
      // The kernel may take only part of the list. If it takes 40 of 64 datagrams, the next call
      // starts at message 40 and offers the other 24.
      int n = sendmmsg(fd, messages + sent, static_cast<unsigned>(count_ - sent), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOBUFS || errno == EAGAIN)) continue;
      if (n < 0) {
        // The peer is unreachable (ICMP reported on a later send): skip the datagram.
        ++sent;
        continue;
      }
      sent += static_cast<std::size_t>(n);
    }
    return sent;
  }

 private:
  std::vector<std::uint8_t> slots_;
  std::vector<std::size_t> lengths_;
  std::vector<std::uint32_t> streams_;
  std::size_t count_ = 0;
};

// ---- UDP port: start bytes and probes ----

void Simulator::ServeDatagrams() {
  // 65536 bytes exceed the largest UDP payload, so the length reported for a refused datagram is
  // its full length.
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    std::chrono::milliseconds timeout(-1);
    {
      // The lock has to be released before the wait, and before Blasting and HandleDatagram, which
      // lock the same non-recursive mutex themselves.
      std::lock_guard<std::mutex> lock(mutex_);
      auto now = std::chrono::steady_clock::now();
      for (auto it = pendingAnswers_.begin(); it != pendingAnswers_.end();) {
        if (it->due <= now) {
          AnswerProbe(it->to);
          it = pendingAnswers_.erase(it);
        } else {
          // The cast cuts off the fraction, so 1 ms is added to avoid waking before the answer is
          // due: 2.7 ms left becomes 3 ms, and 0.4 ms becomes 1 ms rather than a zero wait that
          // would spin.
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now) + std::chrono::milliseconds(1);
          if (timeout.count() < 0 || left < timeout) timeout = left;
          ++it;
        }
      }
    }
    // Waits for a datagram or the next delayed answer's time. During a blast the thread does not
    // wait on the socket itself but looks every 2 ms: a waiter on the socket would make the
    // kernel take the socket's wait-queue lock for every datagram the blast sends.
    if (Blasting()) {
      std::chrono::milliseconds nap(2);
      if (timeout.count() >= 0 && timeout < nap) nap = timeout;
      // Only the stop signal ends this nap early. When it runs out, control falls through to the
      // receive loop, so start bytes and probes are still read during a blast.
      if (WaitReadable(stop_.Fd(), stop_, nap) == WaitResult::Woken) return;
    } else {
      WaitResult ready = WaitReadable(udpSocket_.Get(), stop_, timeout);
      if (ready == WaitResult::Woken) return;
      // The timeout was set by a delayed answer, so control goes back to the top, where answers
      // that are due are sent.
      if (ready == WaitResult::TimedOut) continue;
    }
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      // Takes what is queued without blocking. A result of 0 is an empty datagram, not an end, and
      // is handled too; a negative result, such as for an empty queue, leads back to the wait.
      ssize_t got = recvfrom(udpSocket_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0) break;
      HandleDatagram(buffer.data(), static_cast<std::size_t>(got), from);
    }
  }
}

// Locks mutex_ itself, so the caller must not hold it. A kind whose blast budget is used up still
// counts, because it stays active until it is stopped.
bool Simulator::Blasting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!data_.blast) return false;
  for (const ActiveKind& active : streams_) {
    if (active.active) return true;
  }
  return false;
}

void Simulator::HandleDatagram(const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The length is tested before data[0] is read, so an empty datagram ends up among the refused
  // ones, as does a known byte with anything behind it.
  if (length == 1 && data[0] == kProbe) {
    ++state_.probesReceived;
    Log("{\"event\":\"probe\",\"from\":" + JsonString(FormatEndpoint(from)) + "}");
    // Silence comes after the count and the log entry, so a probe that gets no answer can still be
    // observed.
    if (discovery_.silent) return;
    if (discovery_.delay.count() > 0) {
      // ServeDatagrams, which runs this on its own thread, includes the new entry when it next
      // works out its timeout, so no wake-up is needed.
      pendingAnswers_.push_back({std::chrono::steady_clock::now() + discovery_.delay, from});
    } else {
      AnswerProbe(from);
    }
    return;
  }
  std::optional<StreamKind> kind;
  if (length == 1 && data[0] == kStartHeadstage) kind = StreamKind::Headstage;
  if (length == 1 && data[0] == kStartPanelAnalog) kind = StreamKind::PanelAnalog;
  if (length == 1 && data[0] == kStartPanelDigital) kind = StreamKind::PanelDigital;
  if (!kind) {
    ++state_.otherDatagramsReceived;
    std::fprintf(stderr, "tavro-sim %s: refused a datagram of %zu bytes from %s\n", config_.address.c_str(), length,
                 FormatEndpoint(from).c_str());
    return;
  }
  // Counted before the check below, so startsReceived includes start bytes that are refused.
  ++state_.startsReceived[Index(*kind)];
  bool commanded = *kind == StreamKind::Headstage     ? state_.headstageRunning
                   : *kind == StreamKind::PanelAnalog ? state_.panelRunning
                                                      : state_.digitalRunning;
  Log(std::string("{\"event\":\"start\",\"kind\":\"") + StreamKindName(*kind) + "\",\"from\":" +
      JsonString(FormatEndpoint(from)) + ",\"commanded\":" + (commanded ? "true" : "false") + "}");
  if (!commanded) {
    std::fprintf(stderr, "tavro-sim %s: %s start byte from %s without its start command: nothing sent\n",
                 config_.address.c_str(), StreamKindName(*kind), FormatEndpoint(from).c_str());
    return;
  }
  StartStreaming(*kind, from);
}

// With mutex_ held.
void Simulator::AnswerProbe(const sockaddr_in& to) {
  // The serial number follows low byte first: 0x1234 is sent as 34 12. The resize below cuts the
  // answer or pads it with zeros, so an answerSize under 8 loses part of the serial number.
  std::vector<std::uint8_t> answer = {'T', 'A', 'V', 'R', 'O', 0, static_cast<std::uint8_t>(serial_ & 0xFF),
                                      static_cast<std::uint8_t>(serial_ >> 8)};
  answer.resize(discovery_.answerSize, 0);
  int fd = discovery_.fromOtherPort ? otherPortSocket_.Get() : udpSocket_.Get();
  if (sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
    ++state_.probesAnswered;
  } else {
    std::perror("tavro-sim: discovery answer");
  }
}

// ---- streams ----

void Simulator::StartStreaming(StreamKind kind, const sockaddr_in& destination) {
  ActiveKind& active = streams_[Index(kind)];
  // A start on a kind that already runs begins it anew: the cursors are rebuilt, the destination
  // is replaced and a datagram held back by a swap is discarded. The sent and dropped counts carry
  // on.
  active.active = true;
  active.destination = destination;
  active.cursors.clear();
  if (kind == StreamKind::Headstage) {
    for (std::uint32_t id = 0; id < 6400; ++id) {
      // One bit per stream, lowest bit first: stream 10 is bit 2 of byte 1. The 6400 streams take
      // 800 bytes.
      if (state_.channelSet[id / 8] & (1u << (id % 8))) active.cursors.push_back({id, data_.startSequence, 0, 0});
    }
  } else if (kind == StreamKind::PanelAnalog) {
    active.cursors.push_back({kPanelAnalogStreamId, data_.startSequence, 0, 0});
  } else {
    for (std::uint32_t port = 0; port < 6; ++port) {
      active.cursors.push_back({kFirstDigitalStreamId + port, data_.startSequence, 0, 0});
    }
  }
  // EmitDatagram indexes held by cursor, so the two lists must keep the same length.
  active.held.assign(active.cursors.size(), {});
  active.nextCursor = 0;
  active.due = std::chrono::steady_clock::now();
  active.budgetLeft = data_.blastBudget;
  ++active.generation;
  // Seeding at each start lets a run repeat its random drops. The kinds share this generator, so
  // starting one also restarts the sequence for the others.
  dropRandom_.seed(data_.dropSeed);
  state_.destination[Index(kind)] = FormatEndpoint(destination);
  streamsChanged_.notify_all();
}

void Simulator::StopStreaming(StreamKind kind) {
  ActiveKind& active = streams_[Index(kind)];
  if (active.active) {
    // A batch may still be on its way at this moment. ServeStreams adds it to the count
    // afterwards, so the final count can be higher than the one logged here.
    Log(std::string("{\"event\":\"stop\",\"kind\":\"") + StreamKindName(kind) +
        "\",\"sent\":" + std::to_string(state_.datagramsSent[Index(kind)]) +
        ",\"dropped\":" + std::to_string(state_.datagramsDropped[Index(kind)]) + "}");
  }
  active.active = false;
  active.cursors.clear();
  active.held.clear();
  ++active.generation;
  state_.destination[Index(kind)].clear();
  streamsChanged_.notify_all();
}

// The time one datagram's samples last. For the headstage, 25 samples at 25000 per second give 1
// ms. The panel takes one frame per dividerMinusOne + 1 clock cycles, so 1999 gives 2000 / 40e6 s,
// or 50 us per frame.
std::chrono::nanoseconds Simulator::RoundInterval(StreamKind kind) const {
  double samples = static_cast<double>(data_.samplesPerDatagram[Index(kind)]);
  double seconds = kind == StreamKind::PanelAnalog
                       ? samples / kPanelFrameSamples * (state_.dividerMinusOne + 1.0) / kPanelClock
                       : samples / kHeadstageRate;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Makes the datagram of one stream, applies the faults and puts what is to be sent in the batch.
void Simulator::EmitDatagram(StreamKind kind, std::size_t cursorIndex, Batch& batch) {
  ActiveKind& active = streams_[Index(kind)];
  StreamCursor& cursor = active.cursors[cursorIndex];
  const std::size_t samples = std::clamp<std::size_t>(data_.samplesPerDatagram[Index(kind)], 1, kLargestSampleCount);
  const std::uint8_t payloadType = data_.payloadType[Index(kind)];
  const std::uint64_t k = cursor.produced;
  bool drop = false, duplicate = false, swap = false;
  std::optional<std::size_t> truncate;
  // The sequence has to be set back before WriteDatagram puts it in the header, so this fault
  // needs a pass of its own; the loop below skips it.
  for (const DataFault& fault : data_.faults) {
    if (fault.kind == DataFaultKind::RestartSequence && fault.Selects(cursor.streamId, k)) {
      cursor.sequence = data_.startSequence;
    }
  }
  std::uint8_t* out = batch.Next();
  std::size_t length = WriteDatagram(out, cursor, payloadType, samples);
  std::size_t carried = samples;
  for (const DataFault& fault : data_.faults) {
    if (!fault.Selects(cursor.streamId, k)) continue;
    switch (fault.kind) {
      case DataFaultKind::Drop: drop = true; break;
      case DataFaultKind::Duplicate: duplicate = true; break;
      case DataFaultKind::Swap: swap = true; break;
      case DataFaultKind::Truncate: truncate = fault.value; break;
      case DataFaultKind::Version: out[0] = static_cast<std::uint8_t>(fault.value); break;
      case DataFaultKind::Marker: out[1] |= 0x80; break;
      case DataFaultKind::PayloadType: out[1] = static_cast<std::uint8_t>(fault.value); break;
      case DataFaultKind::StreamId:
        WriteRtpHeader(out, out[1], cursor.sequence, cursor.sampleIndex, fault.value);
        break;
      case DataFaultKind::Oversize: {
        // Rounds up to whole 2-byte samples so that the requested length is filled. With a 12-byte
        // header, 1501 bytes need (1501 - 12 + 1) / 2 = 745 samples, of which the last is sent
        // only in part.
        std::size_t bigSamples = (fault.value - kRtpHeaderSize + 1) / 2;
        StreamCursor copy = cursor;
        std::uint8_t header[kRtpHeaderSize];
        // The header is saved and put back so that changes made to it by earlier faults in the
        // list survive the rewrite.
        std::memcpy(header, out, kRtpHeaderSize);
        WriteDatagram(out, copy, payloadType, bigSamples);
        std::memcpy(out, header, kRtpHeaderSize);
        length = fault.value;
        carried = bigSamples;
        break;
      }
      case DataFaultKind::RestartSequence: break;
    }
  }
  if (!drop && data_.dropProbability > 0 &&
      std::uniform_real_distribution<double>(0.0, 1.0)(dropRandom_) < data_.dropProbability) {
    drop = true;
  }
  // Applied after the loop, so it also limits an oversize datagram wherever the two stand in the
  // list. It can only shorten.
  if (truncate && *truncate < length) length = *truncate;
  // The cursor moves on for a dropped datagram too, which is what leaves the receiver a gap in the
  // sequence numbers.
  ++cursor.produced;
  ++cursor.sequence;
  cursor.sampleIndex += static_cast<std::uint32_t>(carried);

  std::vector<std::uint8_t>& held = active.held[cursorIndex];
  if (drop) {
    ++state_.datagramsDropped[Index(kind)];
  } else if (swap && held.empty()) {
    held.assign(out, out + length);  // sent after the stream's next datagram
    return;
  } else {
    batch.Commit(length, cursor.streamId);
    if (duplicate) {
      // out still points at the slot just committed, while Next is now the one behind it.
      std::memcpy(batch.Next(), out, length);
      batch.Commit(length, cursor.streamId);
    }
  }
  if (!held.empty()) {
    std::memcpy(batch.Next(), held.data(), held.size());
    batch.Commit(held.size(), cursor.streamId);
    held.clear();
  }
}

bool Simulator::ProduceDatagrams(StreamKind kind, Batch& batch) {
  ActiveKind& active = streams_[Index(kind)];
  // One EmitDatagram can commit three datagrams: the new one, its duplicate and a held one. At 63
  // there is just room for them; at 64 the batch is full.
  while (batch.Count() + 3 <= kBatchSize) {
    if (active.nextCursor >= active.cursors.size()) {
      active.nextCursor = 0;
      // Real time sends one round at a time; a blast fills its batches across rounds.
      if (!data_.blast) return true;
    }
    if (data_.blast && data_.blastBudget != 0) {
      if (active.budgetLeft == 0) return true;
      --active.budgetLeft;
    }
    EmitDatagram(kind, active.nextCursor++, batch);
  }
  return false;
}

void Simulator::ServeStreams() {
  Batch batch;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    bool busy = false;
    std::optional<std::chrono::steady_clock::time_point> wake;
    for (std::size_t k = 0; k < kStreamKinds; ++k) {
      StreamKind kind = static_cast<StreamKind>(k);
      ActiveKind& active = streams_[k];
      // ProduceDatagrams would index an empty list in a blast, so a kind without cursors must not
      // reach it.
      if (!active.active || active.cursors.empty()) continue;
      if (data_.blast) {
        if (data_.blastBudget != 0 && active.budgetLeft == 0) continue;
      } else if (active.due > now) {
        if (!wake || active.due < *wake) wake = active.due;
        continue;
      }
      busy = true;
      batch.Clear();
      bool roundDone = ProduceDatagrams(kind, batch);
      if (roundDone && !data_.blast) {
        // Added to the old due time, not to now, so small delays do not lower the average rate.
        active.due += RoundInterval(kind);
        // Far behind (a stalled machine): resume from now rather than catching up in a burst.
        if (active.due + std::chrono::seconds(1) < now) active.due = now;
      }
      // Copied under the lock, because a start or stop can change the stream while the batch is
      // being sent.
      sockaddr_in to = active.destination;
      const std::uint64_t resets = resets_;
      lock.unlock();
      std::size_t sent = batch.Count() ? batch.Send(udpSocket_.Get(), to) : 0;
      if (departureSink_ && sent) {
        const std::int64_t departed = std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch()).count();
        for (std::size_t i = 0; i < sent; ++i) departureSink_(batch.StreamOf(i), batch.TimestampOf(i), departed);
      }
      lock.lock();
      // Datagrams that left the socket count, also when a stop came while they were on their way;
      // only a Reset, which clears the counts, makes them belong to nobody.
      if (resets_ == resets) {
        state_.datagramsSent[k] += sent;
        for (std::size_t i = 0; i < sent; ++i) ++sentById_[batch.StreamOf(i)];
      }
      datagramsSent_.notify_all();
    }
    // The lock was released while sending, so a notification may have been missed; the state is
    // looked at again before any wait. After an idle pass the lock was held throughout and waiting
    // loses nothing.
    if (busy || stopping_) continue;
    if (wake) {
      streamsChanged_.wait_until(lock, *wake);
    } else {
      streamsChanged_.wait(lock);
    }
  }
}

}  // namespace tavrosim
