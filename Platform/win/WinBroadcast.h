// Registered window messages and their broadcast to other processes.
//
// RegisterWindowMessageW answers one number in 0xC000..0xFFFF per name
// (ASCII case ignored), the same in every process: it is taken from a hash
// of the name, so two different names may share a number, as two names
// never do on Windows; the few names a program registers make that unlikely.
//
// Broadcast: a process that registered a name and has a message window
// listens on an abstract-namespace datagram socket of its own for that number
// ("kv-wm/<number>/<pid>"), from the first window on (registering alone
// opens no socket and starts no thread).
// WinBroadcastMessage (and PostMessageW to HWND_BROADCAST) finds those
// sockets in /proc/net/unix and sends each the message once; the receiving
// process posts it to every message window it has, each on its own thread.
// Only messages from processes of the same user are taken.
#pragma once

#include "WinMessages.h"

namespace Korvane {

inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF));

// 0 for an empty name (ERROR_INVALID_PARAMETER).
UINT RegisterWindowMessageW(const char16_t* AName);
// Sends the message to every process of this user that registered it, this
// one included, without waiting for any of them; answers how many took it.
// Raises nothing: a peer that cannot take it is passed over.
int WinBroadcastMessage(UINT AMsg, WPARAM AWParam, LPARAM ALParam);

// Called by the first message window of the process: starts listening for
// the numbers registered so far.
void WinBroadcastWindowCreated();

// Posts the message to every message window of this process; answers how many.
int WinPostToAllWindows(UINT AMsg, WPARAM AWParam, LPARAM ALParam);

}  // namespace Korvane
