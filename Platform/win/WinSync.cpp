#include "WinSync.h"

namespace Korvane {

// The mutex is constructed with the record; nothing to do.
void InitializeSRWLock(PSRWLOCK) {}

void AcquireSRWLockExclusive(PSRWLOCK ASRWLock) { ASRWLock->FState.lock(); }

BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK ASRWLock) { return ASRWLock->FState.try_lock() ? 1 : 0; }

void ReleaseSRWLockExclusive(PSRWLOCK ASRWLock) { ASRWLock->FState.unlock(); }

void AcquireSRWLockShared(PSRWLOCK ASRWLock) { ASRWLock->FState.lock_shared(); }

BOOLEAN TryAcquireSRWLockShared(PSRWLOCK ASRWLock) { return ASRWLock->FState.try_lock_shared() ? 1 : 0; }

void ReleaseSRWLockShared(PSRWLOCK ASRWLock) { ASRWLock->FState.unlock_shared(); }

}  // namespace Korvane
