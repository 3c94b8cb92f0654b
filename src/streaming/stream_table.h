#pragma once
// The stream table of a session: one entry per stream identifier 0 to 6437, naming the streaming
// object that has claimed the stream and tracking the stream's sequence numbers.
// Thread safety: guarded by the session's data path lock (DataSession::lock).
#include <array>
#include <cstdint>

namespace tavro {

class InputStreaming;

struct StreamEntry {
  // The sequence number the stream's next datagram should carry; meaningful once sequenceKnown.
  std::uint16_t expectedSequence = 0;
  // False until the first datagram accepted after the stream was claimed or reset.
  bool sequenceKnown = false;
  // A datagram far outside the expected window arms a resynchronisation with its sequence + 1:
  // if the stream's next datagram carries exactly that number, the stream starts over from it.
  bool resyncArmed = false;
  std::uint16_t resyncSequence = 0;
  // Payload samples of the stream's datagrams that the sequence check refused since the claim or
  // the last reset (repeated, old or far outside the window): sent, and delivered to nobody.
  std::uint64_t refusedSamples = 0;
  // The streaming object that has claimed the stream; null while the stream is free.
  InputStreaming* owner = nullptr;
};

class StreamTable {
 public:
  static constexpr std::uint32_t kStreams = 6438;

  // The streaming object takes the stream. Raises MessageError "Invalid stream ID" or "This
  // channel is already in use by a different streaming operation" (also for a second claim by
  // the same object); the table is then unchanged.
  void Claim(std::uint32_t id, InputStreaming& owner);
  // Restarts sequence tracking (the next datagram counts as the first) and the count of refused
  // samples. Raises MessageError
  // "Invalid stream ID" or InternalError "This channel is not in use by any streaming streaming
  // operation".
  void Reset(std::uint32_t id);
  // Frees the stream. Raises MessageError "Invalid stream ID" or "This channel is not in use by
  // any streaming operation".
  void Release(std::uint32_t id);

  // REQUIRES: id < kStreams.
  StreamEntry& operator[](std::uint32_t id) { return entries_[id]; }
  const StreamEntry& operator[](std::uint32_t id) const { return entries_[id]; }

 private:
  std::array<StreamEntry, kStreams> entries_{};
};

}  // namespace tavro
