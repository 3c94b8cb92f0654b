#pragma once
// The sequence check of the router: whether a datagram of a claimed stream is accepted, whether
// it directly follows the stream's previous accepted datagram, and how many datagrams the gap
// before it lost. Updates the stream's entry.
//
// With gap = (sequence - expected) mod 65536:
//   first datagram after a claim or reset     accepted, not continued, nothing lost
//   gap 0                                     accepted, continued
//   gap 1 to 399                              accepted, not continued, gap datagrams lost
//   up to 100 behind (gap 65436 to 65535)     rejected as old or repeated
//   400 or more ahead, or more than 100       rejected, and arms a resynchronisation with
//   behind (gap 400 to 65435)                 sequence + 1; when the stream's next datagram
//                                             carries exactly that number it is accepted as a
//                                             new start (not continued, nothing lost: the size
//                                             of the gap is unknown)
#include <cstdint>

#include "streaming/stream_table.h"

namespace tavro {

struct SequenceVerdict {
  bool accepted = false;
  bool continued = false;
  std::uint32_t lost = 0;
};

constexpr std::uint32_t kMaxAcceptedGap = 399;
constexpr std::uint32_t kMaxBehind = 100;

inline SequenceVerdict CheckSequence(StreamEntry& entry, std::uint16_t sequence) {
  const bool resyncHit = entry.resyncArmed && entry.resyncSequence == sequence;
  entry.resyncArmed = false;
  SequenceVerdict verdict;
  if (!entry.sequenceKnown || resyncHit) {
    entry.sequenceKnown = true;
    verdict.accepted = true;
  } else {
    const std::uint32_t gap = static_cast<std::uint16_t>(sequence - entry.expectedSequence);
    if (gap == 0) {
      verdict.accepted = true;
      verdict.continued = true;
    } else if (gap <= kMaxAcceptedGap) {
      verdict.accepted = true;
      verdict.lost = gap;
    } else if (gap < 65536u - kMaxBehind) {
      entry.resyncArmed = true;
      entry.resyncSequence = static_cast<std::uint16_t>(sequence + 1);
    }
  }
  if (verdict.accepted) entry.expectedSequence = static_cast<std::uint16_t>(sequence + 1);
  return verdict;
}

}  // namespace tavro
