// Load and unload of kvews_vcl.
#pragma once

namespace Korvane::Vcl {

// Counted as kvews's are: the first initialization fills kvews's dialog
// hooks (ShowProperties, CreateAddressBookDialog, CreateFolderDialog) with
// this library's forms, the last finalization empties them again.
void KvEWSVclInitialization();
void KvEWSVclFinalization();
int KvEWSVclInitializationCount();

}  // namespace Korvane::Vcl
