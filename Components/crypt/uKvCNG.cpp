/*
 * Turns byte strings into blobs sealed by the Windows data protection API and back. Public calls
 * settle empty input themselves, then go through Protect or Unprotect, which lend the input to the
 * system as a blob and hand the returned buffer to TakeBlob to copy and free. The silent calls
 * forbid any system UI, while the Dlg pair passes a prompt structure and reports a cancelled
 * prompt as false. No state is kept between calls.
 */
#include "uKvCNG.h"

#include "uKvWinCrypt.h"

namespace Korvane {

namespace {

// Borrows the buffer without copying, so ABytes must outlive the system call that reads the blob.
TCRYPTOAPI_BLOB BlobOf(const TKvBytes& ABytes) { return TCRYPTOAPI_BLOB{ABytes.GetSize(), ABytes.GetBuffer()}; }

// Copies the system's output and frees it, also when the copy fails.
TKvBytes TakeBlob(TCRYPTOAPI_BLOB& ABlob) {
  // The guard's destructor runs after the return value is built, so the buffer is still valid
  // while it is copied.
  struct TFree {
    TCRYPTOAPI_BLOB& Blob;
    ~TFree() {
      LocalFree(Blob.pbData);
      Blob = TCRYPTOAPI_BLOB{0, nullptr};
    }
  } guard{ABlob};
  return TKvBytes::FromBuffer(ABlob.pbData, RangeChecked<Integer>(ABlob.cbData));
}

TKvBytes Protect(const TKvBytes& ASource, const TKvBytes* APassword, LPCWSTR ADescription,
                 PCRYPTPROTECT_PROMPTSTRUCT APrompt, Cardinal AFlags) {
  TCRYPTOAPI_BLOB in = BlobOf(ASource);
  TCRYPTOAPI_BLOB entropy = APassword ? BlobOf(*APassword) : TCRYPTOAPI_BLOB{0, nullptr};
  // A zero-length password becomes a null entropy pointer, so data sealed with one also opens
  // through the Decrypt overload that takes none.
  TCRYPTOAPI_BLOB out = CryptProtectData(&in, ADescription, entropy.cbData ? &entropy : nullptr, APrompt, AFlags);
  return TakeBlob(out);
}

TKvBytes Unprotect(const TKvBytes& ASource, const TKvBytes* APassword, PCRYPTPROTECT_PROMPTSTRUCT APrompt,
                   Cardinal AFlags) {
  TCRYPTOAPI_BLOB in = BlobOf(ASource);
  TCRYPTOAPI_BLOB entropy = APassword ? BlobOf(*APassword) : TCRYPTOAPI_BLOB{0, nullptr};
  TCRYPTOAPI_BLOB out = CryptUnprotectData(&in, nullptr, entropy.cbData ? &entropy : nullptr, APrompt, AFlags);
  return TakeBlob(out);
}

// The structure keeps ACaption's character pointer, so the caption must live until the system call
// returns.
TCRYPTPROTECT_PROMPTSTRUCT PromptOf(const String& ACaption, HWND AParent) {
  return TCRYPTPROTECT_PROMPTSTRUCT{sizeof(TCRYPTPROTECT_PROMPTSTRUCT),
                                    CRYPTPROTECT_PROMPT_ON_PROTECT | CRYPTPROTECT_PROMPT_ON_UNPROTECT, AParent,
                                    ACaption.c_str()};
}

}  // namespace

TKvBytes TKvDataProtection::Encrypt(const TKvBytes& ASource, bool ALocalMachine) {
  if (ASource.GetSize() == 0) return TKvBytes();
  return Protect(ASource, nullptr, nullptr, nullptr,
                 CRYPTPROTECT_UI_FORBIDDEN | (ALocalMachine ? CRYPTPROTECT_LOCAL_MACHINE : 0));
}

TKvBytes TKvDataProtection::Encrypt(const TKvBytes& ASource, const TKvBytes& APassword, bool ALocalMachine) {
  if (ASource.GetSize() == 0) return TKvBytes();
  return Protect(ASource, &APassword, nullptr, nullptr,
                 CRYPTPROTECT_UI_FORBIDDEN | (ALocalMachine ? CRYPTPROTECT_LOCAL_MACHINE : 0));
}

TKvBytes TKvDataProtection::Decrypt(const TKvBytes& ASource) {
  if (ASource.GetSize() == 0) return TKvBytes();
  // No machine flag is needed here, since the scope was fixed when the blob was made.
  return Unprotect(ASource, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN);
}

TKvBytes TKvDataProtection::Decrypt(const TKvBytes& ASource, const TKvBytes& APassword) {
  if (ASource.GetSize() == 0) return TKvBytes();
  return Unprotect(ASource, &APassword, nullptr, CRYPTPROTECT_UI_FORBIDDEN);
}

bool TKvDataProtection::EncryptDlg(const TKvBytes& ASource, TKvBytes& AEncrypted, const String& ACaption,
                                   const String& ADescription, HWND AParentWindowHandle, bool ALocalMachine) {
  const TKvBytes source = ASource;  // AEncrypted may be the same value
  AEncrypted = TKvBytes();
  if (source.GetSize() == 0) return false;
  TCRYPTPROTECT_PROMPTSTRUCT prompt = PromptOf(ACaption, AParentWindowHandle);
  try {
    AEncrypted = Protect(source, nullptr, ADescription.c_str(), &prompt,
                         ALocalMachine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
  } catch (const EKvCryptAbort&) {
    // Only a cancelled prompt becomes false; other exceptions reach the caller, with AEncrypted
    // already emptied.
    return false;
  }
  return true;
}

bool TKvDataProtection::DecryptDlg(const TKvBytes& ASource, TKvBytes& ADecrypted, const String& ACaption,
                                   HWND AParentWindowHandle, bool /*ALocalMachine*/) {
  const TKvBytes source = ASource;  // ADecrypted may be the same value
  // Clearing before the copy above would wipe the input when both arguments are one object.
  ADecrypted = TKvBytes();
  if (source.GetSize() == 0) return false;
  TCRYPTPROTECT_PROMPTSTRUCT prompt = PromptOf(ACaption, AParentWindowHandle);
  try {
    ADecrypted = Unprotect(source, nullptr, &prompt, 0);
  } catch (const EKvCryptAbort&) {
    return false;
  }
  return true;
}

}  // namespace Korvane
