#include "device/tavro_device.h"

#include "device/resolve_device_address.h"
#include "foundation/exceptions.h"

namespace tavro {

TavroDevice::TavroDevice(const wchar_t* name, std::uint16_t controlPort, std::uint16_t dataPort)
    : name_(name == nullptr ? L"" : name) {
  // The members above have created the lock, the control socket and the overlapped data socket;
  // a failure past this point leaves through their destructors, which release them in reverse.
  controlAddress_ = ResolveDeviceAddress(name_, true);
  dataAddress_ = ResolveDeviceAddress(name_, false);

  controlAddress_.port = controlPort;
  controlConnection_.Connect(controlAddress_);
  // From now on the data socket exchanges datagrams with the device's data port only; the
  // system picks its local port, which is where the device sends the streams.
  dataAddress_.port = dataPort;
  dataSocket_.Connect(dataAddress_);

  // Under networkThreadLock: create the network thread if this is the first session and count
  // this session as a user, then make the session's receive requests and hand each to the
  // thread. A failure in there takes everything back itself; from here on a failure must run
  // TearDownDataPath() before it leaves, so that the thread keeps no request of a session that
  // never came to be.
  dataPath_.Open();

  try {
    // Nothing is sent to the device before this point.
    QueryIdentity();
    QueryInventory();
  } catch (...) {
    TearDownDataPath();
    throw;
  }
}

TavroDevice::~TavroDevice() { TearDownDataPath(); }

DataSession& DataPathOf(TavroDevice& device) { return device.dataPath(); }

void TavroDevice::TearDownDataPath() noexcept {
  // Under networkThreadLock: take this session's queued requests back from the network thread
  // (RemoveDevice, which also waits out a receive start of this session already under way), close
  // the data socket, destroy the requests in pendingReceives once every receive on the socket has
  // ended, and drop this session's share of the network thread (the last session ends it).
  dataPath_.Close();
  // Closed already when the data path was open; otherwise close it here.
  try {
    dataSocket_.Close();
  } catch (const MzException&) {
    // A failed close has nobody to report to here; the handle is given up all the same.
  }
}

}  // namespace tavro
