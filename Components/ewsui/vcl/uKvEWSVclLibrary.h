// Load and unload of kvews_vcl.
#pragma once

namespace Korvane::Vcl {

// Counted as kvews's are: the first initialization registers the session
// component's class and fills kvews's dialog hooks (ShowProperties,
// CreateAddressBookDialog, CreateFolderDialog) with this library's forms;
// the last finalization undoes both.
void KvEWSVclInitialization();
void KvEWSVclFinalization();
int KvEWSVclInitializationCount();

}  // namespace Korvane::Vcl
