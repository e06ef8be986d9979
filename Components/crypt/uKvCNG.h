// Data protection: secrets kept as opaque blobs that only the same user (or,
// on request, any user of the machine) turns back into bytes.
#pragma once

#include "Rtl.h"
#include "WinUser.h"
#include "uKvClasses.h"

namespace Korvane {

// All operations are class functions; failures raise the typed CryptoAPI
// exceptions of uKvWinCrypt ("CryptProtectData", "CryptUnprotectData").
// Empty input gives empty output without a system call, and an empty
// APassword is the same as none.
class TKvDataProtection {
 public:
  TKvDataProtection() = delete;

  // Never prompts.
  static TKvBytes Encrypt(const TKvBytes& ASource, bool ALocalMachine);
  static TKvBytes Encrypt(const TKvBytes& ASource, const TKvBytes& APassword, bool ALocalMachine);
  static TKvBytes Decrypt(const TKvBytes& ASource);
  static TKvBytes Decrypt(const TKvBytes& ASource, const TKvBytes& APassword);

  // With the system's confirmation prompt: False and empty output for empty
  // input or when the user cancels. ALocalMachine has no effect on DecryptDlg.
  static bool EncryptDlg(const TKvBytes& ASource, TKvBytes& AEncrypted, const String& ACaption,
                         const String& ADescription, HWND AParentWindowHandle, bool ALocalMachine);
  static bool DecryptDlg(const TKvBytes& ASource, TKvBytes& ADecrypted, const String& ACaption,
                         HWND AParentWindowHandle, bool ALocalMachine);
};

}  // namespace Korvane
