#pragma once
// DataBuffer: one fetched buffer. It lends one receive request to the client; its stream
// identifier, time stamp, continuity flag, payload type and samples are read from request(). The
// payload (DataSize() bytes of 16-bit samples, less significant byte first) starts 12 bytes into
// the request's block and stays valid as long as the DataBuffer exists. Destroying it hands the
// request back to the network thread, which receives into it again.
//
// A DataBuffer is made in its request's own room (ReceiveRequest::lenderRoom): fetching a buffer
// allocates nothing, and `new (request) DataBuffer(...)` is the only way to make one on the heap;
// deleting it (the std::unique_ptr that FetchNextBuffer returns) frees nothing.
//
// Thread safety: a DataBuffer may be destroyed on any thread, with or without the session lock.
#include <cstddef>
#include <cstdint>

#include "foundation/receive_request.h"

namespace tavro {

class DataSession;
class TavroDevice;

class DataBuffer final {
 public:
  static void* operator new(std::size_t size, ReceiveRequest& request) noexcept;
  static void operator delete(void*, ReceiveRequest&) noexcept {}
  static void operator delete(void*) noexcept {}

  // Takes the request over from a streaming object's queue.
  DataBuffer(TavroDevice& device, DataSession& session, ReceiveRequest& request)
      : device_(device), session_(session), request_(request) {}
  // Hands the request back to the network thread (woken for a batch of releases, see
  // DataSession::ReleaseBuffer); never raises.
  virtual ~DataBuffer();
  // The payload size in bytes: the datagram's length less its 12-byte header (at most 1488).
  virtual std::uint32_t DataSize() const { return request_.length - ReceiveRequest::kHeaderSize; }

  TavroDevice& device() const { return device_; }
  const ReceiveRequest& request() const { return request_; }
  // The payload may be changed in place (the front-panel analog acquisition reorders it).
  ReceiveRequest& request() { return request_; }

  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;

 private:
  TavroDevice& device_;
  DataSession& session_;
  ReceiveRequest& request_;
};

}  // namespace tavro
