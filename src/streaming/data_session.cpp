#include "streaming/data_session.h"

#include "foundation/exceptions.h"
#include "streaming/tavro_network_thread.h"

namespace tavro {

CriticalSection networkThreadLock;

namespace {

// Process-wide: the one network thread and the number of sessions using it.
TavroNetworkThread* networkThread GUARDED_BY(networkThreadLock) = nullptr;
std::int32_t networkThreadUsers GUARDED_BY(networkThreadLock) = 0;

}  // namespace

TavroNetworkThread* CurrentNetworkThread() {
  CriticalSection::Guard hold(networkThreadLock);
  return networkThread;
}

DataSession::~DataSession() { Close(); }

void DataSession::Open(int requests) {
  CriticalSection::Guard hold(networkThreadLock);
  if (networkThread == nullptr) networkThread = new TavroNetworkThread();
  ++networkThreadUsers;
  thread_ = networkThread;
  try {
    for (int i = 0; i < requests; ++i) {
      ReceiveRequest* request = ReceiveRequest::Create();
      thread_->PostReceive(*this, *request);
    }
  } catch (...) {
    CloseLocked();
    throw;
  }
}

void DataSession::Close() noexcept {
  CriticalSection::Guard hold(networkThreadLock);
  CloseLocked();
}

void DataSession::CloseLocked() noexcept {
  if (thread_ == nullptr) return;
  // No request of this session is queued or being armed after this, and none can be posted:
  // nothing else uses a session that is being torn down.
  thread_->RemoveDevice(*this);
  try {
    dataSocket.Close();
  } catch (...) {
    // Ignored: the receives end when the socket wrapper releases the socket.
  }
  {
    CriticalSection::Guard holdSession(lock);
    while (!pendingReceives.Empty()) pendingReceives.PopFront().Destroy();
  }
  thread_ = nullptr;
  if (--networkThreadUsers == 0) {
    delete networkThread;
    networkThread = nullptr;
  }
}

void DataSession::PostReceive(ReceiveRequest& request) { thread_->PostReceive(*this, request); }

void DataSession::PostReceives(RequestQueue& requests) { thread_->PostReceives(*this, requests); }

void DataSession::ReleaseBuffer(ReceiveRequest& request) { thread_->PostReleased(*this, request); }

void DataSession::KeepReceiving() {
  if (pendingReceives.Count() < kLowReceives) thread_->WakeIfQueued();
}

KernelEvent& DataSession::BeginWait() {
  if (waiting_ == wakes_.size()) wakes_.push_back(std::make_unique<KernelEvent>(false, false));
  KernelEvent& wake = *wakes_[waiting_];
  // A signal left from the last wait it served (a pass between that wait's end and its
  // unregistering) would end this wait for nothing.
  wake.Reset();
  ++waiting_;
  return wake;
}

void DataSession::EndWait(KernelEvent& wake) noexcept {
  for (std::size_t i = 0; i < waiting_; ++i) {
    if (wakes_[i].get() != &wake) continue;
    std::swap(wakes_[i], wakes_[waiting_ - 1]);
    --waiting_;
    return;
  }
}

void DataSession::ThrowIfNetworkThreadFailed() const {
  if (thread_ != nullptr && thread_->Failed()) throw MessageError(thread_->FailureText());
}

}  // namespace tavro
