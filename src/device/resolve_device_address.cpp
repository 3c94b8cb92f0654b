/*
 * Passes name and stream flag unchanged to ResolveIPv4; its exceptions reach the caller.
 */
#include "device/resolve_device_address.h"

#include "foundation/name_resolution.h"

namespace tavro {

Ipv4SocketAddress ResolveDeviceAddress(const std::wstring& name, bool stream) { return ResolveIPv4(name, stream); }

}  // namespace tavro
