#include "shell/devices/routes.hpp"

namespace velmora::devices {
namespace {

// Written once before the workers start, read from then on.
DeviceRoutes chosen;

}  // namespace

void use_routes(const DeviceRoutes& routes) { chosen = routes; }
const DeviceRoutes& device_routes() { return chosen; }

}  // namespace velmora::devices
