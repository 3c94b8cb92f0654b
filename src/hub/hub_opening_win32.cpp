/*
 * Implements OpenHub for Windows by throwing at once, before any connection is tried.
 */
#include "hub/hub_opening.h"

#include "tavro/error.h"

namespace tavro {

std::shared_ptr<Device::Impl> OpenHub(const std::string& address) {
  throw Error("cannot open " + address + ": hubs (tavro serve) are served and read on Linux only; the Windows SDK has no ZeroMQ");
}

}  // namespace tavro
