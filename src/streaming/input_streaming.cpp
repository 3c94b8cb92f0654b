#include "streaming/input_streaming.h"

#include "foundation/deadline.h"
#include "foundation/exceptions.h"
#include "foundation/tick_count.h"
#include "modules/tavro_channel.h"
#include "streaming/data_buffer.h"
#include "streaming/data_session.h"
#include "streaming/router.h"

namespace tavro {

InputStreaming::InputStreaming(TavroChannel& firstChannel)
    : device_(firstChannel.device()), session_(DataPathOf(firstChannel.device())) {}

InputStreaming::~InputStreaming() {
  CriticalSection::Guard hold(session_.lock);
  for (TavroChannel* channel : channels_) {
    try {
      session_.streamTable.Release(channel->ID());
    } catch (...) {
      // Cannot happen for a channel this object claimed; a destructor raises nothing.
    }
  }
  // The buffers still queued go back to the network thread, so the session keeps all of them.
  try {
    session_.PostReceives(bufferQueue_);
  } catch (...) {
    // Queued all the same; only the wake-up failed.
  }
}

void InputStreaming::AddChannel(TavroChannel& channel) {
  CriticalSection::Guard hold(session_.lock);
  const std::uint16_t id = channel.ID();
  session_.streamTable.Claim(id, *this);
  try {
    channels_.push_back(&channel);
  } catch (...) {
    session_.streamTable.Release(id);
    throw;
  }
}

void InputStreaming::ResetStreams() {
  CriticalSection::Guard hold(session_.lock);
  for (TavroChannel* channel : channels_) session_.streamTable.Reset(channel->ID());
}

std::uint32_t InputStreaming::BuffersAcquired() {
  CriticalSection::Guard hold(session_.lock);
  RouteCompletedReceives(session_);
  if (bufferQueue_.Empty()) session_.ThrowIfNetworkThreadFailed();
  return static_cast<std::uint32_t>(bufferQueue_.Count());
}

std::unique_ptr<DataBuffer> InputStreaming::FetchNextBuffer() {
  CriticalSection::Guard hold(session_.lock);
  if (bufferQueue_.Empty()) RouteCompletedReceives(session_);
  if (bufferQueue_.Empty()) {
    session_.ThrowIfNetworkThreadFailed();
    throw MessageError("No buffers are acquired at the time of calling FetchNextBuffer");
  }
  ReceiveRequest& front = *bufferQueue_.Front();
  std::unique_ptr<DataBuffer> buffer(new (front) DataBuffer(device_, session_, front));
  bufferQueue_.PopFront();
  return buffer;
}

std::uint32_t InputStreaming::WaitForData(std::uint32_t milliseconds) {
  const Deadline deadline(milliseconds);
  for (;;) {
    {
      // Buffers already queued (perhaps routed by another thread) or already completed count at
      // once: a wait would only block for the next datagram of the session.
      CriticalSection::Guard hold(session_.lock);
      RouteCompletedReceives(session_);
      if (!bufferQueue_.Empty()) return static_cast<std::uint32_t>(bufferQueue_.Count());
      session_.ThrowIfNetworkThreadFailed();
    }
    const std::uint32_t remaining = deadline.Remaining();
    if (remaining == 0) return 0;
    // With no receive in flight (all buffers queued, lent out or waiting for the network
    // thread) there is nothing to block on: look again shortly, without spinning a core.
    if (WaitForReceive(session_, remaining) == ReceiveWait::NothingInFlight) SleepMilliseconds(1);
  }
}

void InputStreaming::EnqueueBuffer(ReceiveRequest& request) { bufferQueue_.PushBack(request); }

std::uint64_t InputStreaming::packetsLost() const {
  CriticalSection::Guard hold(session_.lock);
  return packetsLost_;
}

void InputStreaming::SetPacketsLost(std::uint64_t value) {
  CriticalSection::Guard hold(session_.lock);
  packetsLost_ = value;
}

}  // namespace tavro
