// Registration of the HTTP Server API as a built-in module.
#pragma once

namespace Korvane {

// Registers "Httpapi.dll" with the module loader; kvnetwork calls it as it
// loads.
void HttpApiRegisterModule();

} // namespace Korvane
