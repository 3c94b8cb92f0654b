/*
 * Presents a hub as a Device::Impl: the constructor fetches the hub's description, and
 * acquisitions are then opened on the session, while setting the speaker volume throws.
 */
#include "hub/hub_session.h"

#include "hub/hub_acquisition.h"
#include "hub/hub_opening.h"
#include "hub/hub_subscription.h"
#include "tavro/error.h"

namespace tavro::hub {

HubSession::HubSession(const std::string& address) : Device::Impl(address), keys_(KeysFromEnvironment()) {
  // This context serves the describe request alone and ends with the constructor.
  zmq::context_t context(1);
  description_ = DescribeHub(context, address, keys_, std::chrono::seconds(5));
}

void HubSession::SetSpeakerVolume(double) {
  throw Error("the device is served by the hub at " + host() +
              ": its speaker cannot be set through the hub (only the program that owns the device can)");
}

std::unique_ptr<AcquisitionSource> HubSession::OpenAcquisition(const ChannelSelection& selection) {
  // shared_from_this needs a session already owned by a shared_ptr, as OpenHub creates it.
  return std::make_unique<HubAcquisition>(std::static_pointer_cast<HubSession>(shared_from_this()), selection);
}

}  // namespace tavro::hub

namespace tavro {

std::shared_ptr<Device::Impl> OpenHub(const std::string& address) { return std::make_shared<hub::HubSession>(address); }

}  // namespace tavro
