// Registration of the HTTP stacks as built-in modules.
#pragma once

namespace Korvane {

// Registers "wininet.dll" and "Winhttp.dll" with the module loader.
void WinNetRegisterModules();

}  // namespace Korvane
