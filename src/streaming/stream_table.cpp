/*
 * Gives each stream one owner at a time and restarts its sequence tracking, in the entries the
 * router reads to deliver datagrams.
 */
#include "streaming/stream_table.h"

#include "foundation/exceptions.h"

namespace tavro {

namespace {
// Must run before the unchecked array index: 6437 passes, 6438 throws.
void CheckId(std::uint32_t id) {
  if (id >= StreamTable::kStreams) throw MessageError("Invalid stream ID");
}
}  // namespace

void StreamTable::Claim(std::uint32_t id, InputStreaming& owner) {
  CheckId(id);
  StreamEntry& entry = entries_[id];
  if (entry.owner != nullptr) throw MessageError("This channel is already in use by a different streaming operation");
  // expectedSequence may stay stale, since CheckSequence ignores it until sequenceKnown is set.
  entry.sequenceKnown = false;
  entry.resyncArmed = false;
  entry.refusedSamples = 0;
  entry.owner = &owner;
}

void StreamTable::Reset(std::uint32_t id) {
  CheckId(id);
  StreamEntry& entry = entries_[id];
  if (entry.owner == nullptr) throw InternalError("This channel is not in use by any streaming streaming operation");
  entry.expectedSequence = 0;
  entry.sequenceKnown = false;
  entry.resyncArmed = false;
  entry.refusedSamples = 0;
}

void StreamTable::Release(std::uint32_t id) {
  CheckId(id);
  StreamEntry& entry = entries_[id];
  if (entry.owner == nullptr) throw MessageError("This channel is not in use by any streaming operation");
  // The tracking fields can stay: the router rejects datagrams while owner is null, and Claim
  // restarts tracking.
  entry.owner = nullptr;
}

}  // namespace tavro
