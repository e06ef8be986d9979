// Slim reader/writer locks over std::shared_mutex.
//
// The platform's lock is one pointer of state that starts zeroed. Here the
// state is a std::shared_mutex kept in place, so a default-constructed
// SRWLOCK is the free state and needs no clean-up. Not re-entrant: a thread
// that holds the lock must not acquire it again.
#pragma once

#include <cstdint>
#include <shared_mutex>

namespace Korvane {

using BOOLEAN = uint8_t;

struct SRWLOCK {
  std::shared_mutex FState;
};
using PSRWLOCK = SRWLOCK*;

void InitializeSRWLock(PSRWLOCK ASRWLock);
void AcquireSRWLockExclusive(PSRWLOCK ASRWLock);
BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK ASRWLock);
void ReleaseSRWLockExclusive(PSRWLOCK ASRWLock);
void AcquireSRWLockShared(PSRWLOCK ASRWLock);
BOOLEAN TryAcquireSRWLockShared(PSRWLOCK ASRWLock);
void ReleaseSRWLockShared(PSRWLOCK ASRWLock);

}  // namespace Korvane
