#include "sim/stream_generator.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/posix_socket.h"
#include "sim/sample_function.h"

namespace tavrosim {

namespace {

constexpr double kHeadstageRate = 25000.0;
constexpr double kPanelClock = 40e6;
// A batch holds 64 datagrams, and room for the two extra copies a duplicate and a swapped
// datagram can add behind the last of them.
constexpr std::size_t kBatchSize = 66;
constexpr std::size_t kSlotSize = 2048;  // room for the largest oversize datagram
constexpr std::uint32_t kHeadstageStreams = 6400;
constexpr std::uint32_t kDigitalPorts = 6;

std::size_t Index(StreamKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Datagrams on their way to one destination, sent together with one sendmmsg.
class StreamGenerator::Batch {
 public:
  Batch() : slots_(kBatchSize * kSlotSize), lengths_(kBatchSize), streams_(kBatchSize) {}
  std::size_t Count() const { return count_; }
  void Clear() { count_ = 0; }
  // Room for the next datagram; Commit makes it part of the batch.
  std::uint8_t* Next() { return &slots_[count_ * kSlotSize]; }
  // Only committed datagrams are sent. The slot of a dropped or held one is not committed and is
  // written over by the next datagram.
  void Commit(std::size_t length, std::uint32_t streamId) {
    lengths_[count_] = length;
    streams_[count_] = streamId;
    ++count_;
  }
  std::uint32_t StreamOf(std::size_t i) const { return streams_[i]; }
  // Reads the slot as it stands after the faults, so the departure sink gets the time stamp that
  // was put on the wire.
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
      int n = sendmmsg(fd, messages + sent, static_cast<unsigned>(count_ - sent), 0);
      if (n < 0 && errno == EINTR) continue;
      // A lack of buffer space is retried at once without sleeping, so a blast is paced by how
      // fast the socket drains.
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

// start_ copies data before data_ moves it away, which relies on start_ being declared first in
// the class. The thread starts in the body, when the members it uses have been initialised.
StreamGenerator::StreamGenerator(int udpSocket, DataConfig data, EventLog& log)
    : udpSocket_(udpSocket), log_(log), start_(data), data_(std::move(data)) {
  thread_ = std::thread([this] { Serve(); });
}

// stopping_ is set under the lock so that the thread cannot check it, miss the notification and
// then sleep. The join has to come before the members are destroyed; a batch being sent is
// finished first.
StreamGenerator::~StreamGenerator() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  streamsChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StreamGenerator::Start(StreamKind kind, const sockaddr_in& destination,
                            const std::array<std::uint8_t, 800>& channelSet) {
  std::lock_guard<std::mutex> lock(mutex_);
  ActiveKind& active = streams_[Index(kind)];
  active.active = true;
  active.destination = destination;
  active.cursors.clear();
  if (kind == StreamKind::Headstage) {
    for (std::uint32_t id = 0; id < kHeadstageStreams; ++id) {
      if (channelSet[id / 8] & (1u << (id % 8))) active.cursors.push_back({id, data_.startSequence, 0, 0});
    }
  } else if (kind == StreamKind::PanelAnalog) {
    active.cursors.push_back({kPanelAnalogStreamId, data_.startSequence, 0, 0});
  } else {
    for (std::uint32_t port = 0; port < kDigitalPorts; ++port) {
      active.cursors.push_back({kFirstDigitalStreamId + port, data_.startSequence, 0, 0});
    }
  }
  active.held.assign(active.cursors.size(), {});
  active.nextCursor = 0;
  active.due = std::chrono::steady_clock::now();
  active.budgetLeft = data_.blastBudget;
  ++active.generation;
  dropRandom_.seed(data_.dropSeed);
  destination_[Index(kind)] = FormatEndpoint(destination);
  if (truthSink_) truthSink_(std::string("# start ") + StreamKindName(kind));
  streamsChanged_.notify_all();
}

void StreamGenerator::Stop(StreamKind kind) {
  std::unique_lock<std::mutex> lock(mutex_);
  StopLocked(kind);
  datagramsSent_.wait(lock, [&] { return !sending_[Index(kind)]; });
}

// Separate from Stop because Reset already holds the lock. Stopping a kind that is not running
// writes no event, and the counters survive the stop.
void StreamGenerator::StopLocked(StreamKind kind) {
  ActiveKind& active = streams_[Index(kind)];
  if (active.active) {
    log_.Write({{"event", "stop"},
                {"kind", StreamKindName(kind)},
                {"sent", sent_[Index(kind)]},
                {"dropped", dropped_[Index(kind)]}});
  }
  active.active = false;
  active.cursors.clear();
  active.held.clear();
  ++active.generation;
  destination_[Index(kind)].clear();
  streamsChanged_.notify_all();
}

// Independent of Start, so a start byte can be counted without setting streams going.
void StreamGenerator::CountStartByte(StreamKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++starts_[Index(kind)];
}

// Wakes nobody: the new divider is used when Serve next works out a due time, and a round already
// scheduled keeps its time.
void StreamGenerator::SetPanelDivider(std::uint16_t dividerMinusOne) {
  std::lock_guard<std::mutex> lock(mutex_);
  dividerMinusOne_ = dividerMinusOne;
}

bool StreamGenerator::Blasting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!data_.blast) return false;
  for (const ActiveKind& active : streams_) {
    if (active.active) return true;
  }
  return false;
}

DataConfig StreamGenerator::Data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

// The notification matters when blast is switched on, since the thread may be asleep until a due
// time that no longer applies.
void StreamGenerator::SetData(DataConfig data) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_ = std::move(data);
  streamsChanged_.notify_all();
}

void StreamGenerator::AddDataFault(DataFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.faults.push_back(fault);
}

// Random loss counts as a fault here and is switched off too; the other settings stay.
void StreamGenerator::ClearDataFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  data_.faults.clear();
  data_.dropProbability = 0;
}

// The count runs since the last Reset, across starts and stops, so a caller who wants new
// datagrams has to add to the count already reached. Returns false if the timeout passes first.
bool StreamGenerator::WaitForDatagramsSent(StreamKind kind, std::uint64_t count,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return datagramsSent_.wait_for(lock, timeout, [&] { return sent_[Index(kind)] >= count; });
}

void StreamGenerator::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stopping comes before the counters are cleared, so that the stop events carry the final
  // counts.
  for (std::size_t k = 0; k < kStreamKinds; ++k) StopLocked(static_cast<StreamKind>(k));
  data_ = start_;
  dividerMinusOne_ = DeviceState{}.dividerMinusOne;
  sent_ = {};
  dropped_ = {};
  starts_ = {};
  std::fill(sentById_.begin(), sentById_.end(), 0);
  // Serve compares this number across a send, which keeps a batch that was on its way out of the
  // cleared counters.
  ++resets_;
}

// Keeps the settings as they are now, with any faults added so far, as what Reset goes back to.
void StreamGenerator::KeepAsStartConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = data_;
}

void StreamGenerator::ReportTo(DeviceState& state) const {
  std::lock_guard<std::mutex> lock(mutex_);
  state.destination = destination_;
  state.datagramsSent = sent_;
  state.datagramsDropped = dropped_;
  state.startsReceived = starts_;
  // Streams that sent nothing are left out, so entries already in state for them stay as they
  // were.
  for (std::uint32_t id = 0; id < sentById_.size(); ++id) {
    if (sentById_[id] != 0) state.sentPerStream[id] = sentById_[id];
  }
}

std::chrono::nanoseconds StreamGenerator::RoundInterval(StreamKind kind) const {
  double samples = static_cast<double>(data_.samplesPerDatagram[Index(kind)]);
  // A recording played back sends its headstages at the recorded rate.
  const double headstageRate = data_.source ? data_.source->HeadstageRate() : kHeadstageRate;
  double seconds = kind == StreamKind::PanelAnalog
                       ? samples / kPanelFrameSamples * (dividerMinusOne_ + 1.0) / kPanelClock
                       : samples / headstageRate;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

// Makes the datagram of one stream, applies the faults and puts what is to be sent in the batch.
void StreamGenerator::EmitDatagram(StreamKind kind, std::size_t cursorIndex, Batch& batch) {
  ActiveKind& active = streams_[Index(kind)];
  StreamCursor& cursor = active.cursors[cursorIndex];
  const std::size_t samples = std::clamp<std::size_t>(data_.samplesPerDatagram[Index(kind)], 1, kLargestSampleCount);
  const std::uint8_t payloadType = data_.payloadType[Index(kind)];
  const std::uint64_t k = cursor.produced;
  bool drop = false, duplicate = false, swap = false;
  std::optional<std::size_t> truncate;
  for (const DataFault& fault : data_.faults) {
    if (fault.kind == DataFaultKind::RestartSequence && fault.Selects(cursor.streamId, k)) {
      cursor.sequence = data_.startSequence;
    }
  }
  std::uint8_t* out = batch.Next();
  const double panelFrameRate = kPanelClock / (dividerMinusOne_ + 1.0);
  std::size_t length = WriteDatagram(out, cursor, payloadType, samples, data_.source.get(), panelFrameRate);
  if (truthSink_ && data_.source) {
    data_.source->Onsets(cursor.streamId, cursor.sampleIndex, samples, panelFrameRate, [&](std::uint32_t key, std::uint32_t index) {
      truthSink_(std::to_string(key) + " " + std::to_string(index));
    });
  }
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
        std::size_t bigSamples = (fault.value - kRtpHeaderSize + 1) / 2;
        StreamCursor copy = cursor;
        std::uint8_t header[kRtpHeaderSize];
        std::memcpy(header, out, kRtpHeaderSize);
        WriteDatagram(out, copy, payloadType, bigSamples, data_.source.get(), panelFrameRate);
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
  if (truncate && *truncate < length) length = *truncate;
  ++cursor.produced;
  ++cursor.sequence;
  cursor.sampleIndex += static_cast<std::uint32_t>(carried);

  std::vector<std::uint8_t>& held = active.held[cursorIndex];
  if (drop) {
    ++dropped_[Index(kind)];
  } else if (swap && held.empty()) {
    held.assign(out, out + length);  // sent after the stream's next datagram
    return;
  } else {
    batch.Commit(length, cursor.streamId);
    if (duplicate) {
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

bool StreamGenerator::ProduceDatagrams(StreamKind kind, Batch& batch) {
  ActiveKind& active = streams_[Index(kind)];
  while (batch.Count() + 3 <= kBatchSize) {
    // nextCursor outlives the batch, so a large round spans several: 6400 streams without faults
    // take 100 batches of 64. The last one fills up before the end is noticed, and the next call
    // returns true with an empty batch.
    if (active.nextCursor >= active.cursors.size()) {
      active.nextCursor = 0;
      // Real time sends one round at a time; a blast fills its batches across rounds.
      if (!data_.blast) return true;
    }
    if (data_.blast && data_.blastBudget != 0) {
      // The budget counts datagrams made, so a dropped one uses it up and a duplicate does not.
      if (active.budgetLeft == 0) return true;
      --active.budgetLeft;
    }
    EmitDatagram(kind, active.nextCursor++, batch);
  }
  return false;
}

void StreamGenerator::Serve() {
  Batch batch;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    bool busy = false;
    std::optional<std::chrono::steady_clock::time_point> wake;
    for (std::size_t k = 0; k < kStreamKinds; ++k) {
      StreamKind kind = static_cast<StreamKind>(k);
      ActiveKind& active = streams_[k];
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
        active.due += RoundInterval(kind);
        // Far behind (a stalled machine): resume from now rather than catching up in a burst.
        if (active.due + std::chrono::seconds(1) < now) active.due = now;
      }
      sockaddr_in to = active.destination;
      const std::uint64_t resets = resets_;
      sending_[k] = true;
      lock.unlock();
      std::size_t sent = batch.Count() ? batch.Send(udpSocket_, to) : 0;
      if (departureSink_ && sent) {
        const std::int64_t departed = std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch()).count();
        for (std::size_t i = 0; i < sent; ++i) departureSink_(batch.StreamOf(i), batch.TimestampOf(i), departed);
      }
      lock.lock();
      sending_[k] = false;
      // Datagrams that left the socket count, also when a stop came while they were on their way;
      // only a Reset, which clears the counts, makes them belong to nobody.
      if (resets_ == resets) {
        sent_[k] += sent;
        for (std::size_t i = 0; i < sent; ++i) ++sentById_[batch.StreamOf(i)];
      }
      datagramsSent_.notify_all();
    }
    if (busy || stopping_) continue;
    if (wake) {
      streamsChanged_.wait_until(lock, *wake);
    } else {
      streamsChanged_.wait(lock);
    }
  }
}

}  // namespace tavrosim
