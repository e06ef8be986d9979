// The application server's permission decision: the pipeline's status, the
// ".access" file beside a served file, the request's logon, default
// credentials and the application's last word; and the password check
// against the application's stored verifiers.
#include <sys/stat.h>

#include <memory>

#include "RtlIniFiles.h"
#include "uKvAppServer.h"
#include "uKvAppServer_Files_Private.h"
#include "uKvAppServer_Modules.h"
#include "uKvSha1.h"

namespace Korvane {

using namespace AppServerFiles;

namespace {

AnsiString AnsiOf(const String& S) { return AnsiString(RtlEncodeString(S, 0).Bytes()); }

// Changes A to Z only: A is 65 and becomes 97. Other characters, accented letters included, are
// compared as they are.
Char AsciiLower(Char C) { return C >= u'A' && C <= u'Z' ? Char(C + 32) : C; }

// Equal texts, in a time that depends on their lengths only.
bool SameInConstantTime(const String& A, const String& B, bool AIgnoreCase) {
  // Texts of different length are told apart at once; the loop below relies on equal lengths for
  // its index.
  if (A.size() != B.size()) return false;
  // Collects the differing bits of all positions, with no early exit. For ab and aB the second
  // pair gives 98 xor 66 = 32, so the result is unequal; with case ignored both become 98 and the
  // result stays 0.
  unsigned LDiff = 0;
  for (size_t I = 0; I < A.size(); ++I)
    LDiff |= unsigned(AIgnoreCase ? AsciiLower(A[I]) ^ AsciiLower(B[I]) : A[I] ^ B[I]);
  return LDiff == 0;
}

// Hashes the UTF-8 form of the text. Each byte gives two digits, high half first: 175 becomes A
// (10) and F (15). The 20 bytes of a SHA-1 digest thus make 40 characters, in upper case, which
// matters because Authenticate compares them with regard to case.
String UpperHexSHA1(const String& AText) {
  const std::string LBytes = StringToUtf8(AText);
  const TSHA1Digest LDigest = KvHashBuffer(LBytes.data(), Integer(LBytes.size()));
  static const char16_t CHex[] = u"0123456789ABCDEF";
  String R;
  R.reserve(40);
  for (const Byte B : LDigest) {
    R += CHex[B >> 4];
    R += CHex[B & 15];
  }
  return R;
}

}  // namespace

String TKvAppServer::ModuleName() const { return FAppServerModule ? FAppServerModule->ModuleName() : String(); }

void TKvAppServer::SetModuleName(const String& AValue) {
  // Without a module the new name is dropped silently, and ModuleName goes on returning an empty
  // text.
  if (FAppServerModule) FAppServerModule->SetModuleName(AValue);
}

// Returns normally when access is granted and throws otherwise. With a response, the status and
// the entry decide and APermission is overwritten; without one, as in the module's Execute,
// APermission is the starting point.
void TKvAppServer::DoCheckPermission(TKvAppServerRequestEntry ARequestEntry, TKvAppServerPermission APermission,
                                     PKvHTTPServerRequest ARequest, TKvHTTPServerResponse* AResponse) {
  TKvAppServerPermission W = APermission;
  // Taken once, before default credentials are tried. A missing request counts as not logged on.
  const bool LAuthenticated = ARequest && ARequest->AuthenticationType != authNone;
  if (AResponse) {
    if (AResponse->StatusCode == 401) {
      // A caller with a session has already identified himself, so the answer becomes 403 instead
      // of another demand for a logon.
      if (HasCurrentSession()) {
        AResponse->StatusCode = 403;
        W = permForbidden;
      } else {
        W = permUnauthorized;
      }
    } else if (AResponse->StatusCode == 403) {
      W = permForbidden;
    } else {
      W = permOK;
      if (ARequestEntry == reqHTML) {
        const String F = Utf8ToString(AResponse->ResponseFileName().Bytes());
        const String D = FolderOf(F);
        // The name is appended directly, so FolderOf must return the folder with its closing
        // separator.
        const String A = D + u".access";
        struct stat St;
        const bool LHasAccess = !D.empty() && ::lstat(StringToUtf8(A).c_str(), &St) == 0;
        // Tries to bring the rules out of the current resource when none lie beside the file. This
        // is not done when generated files are cached.
        if (!LHasAccess && !FCacheGeneratedFiles && !D.empty()) {
          if (TKvAppServerResource* R = KvCurrentResource()) try {
              CopyAccessFile(R, KvCurrentResourceFolder() + u".access", A);
            } catch (const Exception&) {
              // the copy is a convenience; the check below reads what is there
            }
        }
        // Asked again because the copy above may just have created the file. It also fills St for
        // the file type test below.
        bool LOnDisk = !D.empty() && ::lstat(StringToUtf8(A).c_str(), &St) == 0;
        if (!LOnDisk && !D.empty())
          if (TKvAppServerResource* R = KvCurrentResource()) {
            // The archive protects the folder, but its rules could not be
            // put beside the file: nobody is let in.
            R->Lock();
            const bool LHasRules = R->IndexOf(KvCurrentResourceFolder() + u".access") >= 0;
            R->Unlock();
            if (LHasRules) W = permForbidden;
          }
        if (LOnDisk) {
          // The rules file itself is not served. W stays permOK, so no exception is raised by this
          // branch: the response is turned into a 404, and its file name is cleared so that it no
          // longer points at the file.
          if (F == A) {
            AResponse->StatusCode = 404;
            AResponse->StatusDescription = AnsiOf(Format(u"The requested file %s does not exist!", {F}));
            AResponse->SetResponseFileName(AnsiString());
            AResponse->SetResponseType(rtText);
            AResponse->SetResponseText(UTF8String());
            AResponse->ContentType = "text/html";
          } else {
            String LRequire;
            bool LReadable = true;
            // Declared outside the try block because the user list is looked up in it after the
            // block has ended.
            std::unique_ptr<TIniFile, void (*)(TIniFile*)> I(nullptr, [](TIniFile* X) {
              if (X) X->Free();
            });
            try {
              // A protection that cannot be read keeps everybody out.
              if (!S_ISREG(St.st_mode) && !S_ISLNK(St.st_mode)) throw EIniFileException(u"Not a file");
              I.reset(New<TIniFile>(A));
              LRequire = I->ReadString(u"Authentication", u"Require", String());
            } catch (const Exception&) {
              LReadable = false;
            }
            if (!LReadable) {
              // Forbidden rather than unauthorized, since a logon would not make the rules
              // readable.
              W = permForbidden;
            } else if (LRequire == u"valid-user") {
              if (!LAuthenticated) W = permUnauthorized;
            } else if (LRequire == u"list") {
              // Two steps: without a logon the answer is 401, and with a logon name that has no
              // entry under Users it is 403. Only the presence of the entry counts; its value is
              // not read.
              if (!LAuthenticated)
                W = permUnauthorized;
              else if (!I->ValueExists(u"Users", ARequest->LogonName))
                W = permForbidden;
            }
          }
        }
      } else if (ARequestEntry == reqDOC || ARequestEntry == reqWSDL) {
        // Documentation and WSDL need a logon whatever the folders contain, as no rules file is
        // consulted for them.
        if (!LAuthenticated) W = permUnauthorized;
      }
    }
  }
  // Default credentials for a request that brought none.
  if (W == permUnauthorized && FOnGetDefaultCredentials && ARequest &&
      (!ARequest->GetKnownHeaderValue || ARequest->GetKnownHeaderValue(HttpHeaderAuthorization).empty())) {
    try {
      String LUser, LPassword;
      if (FOnGetDefaultCredentials(this, ARequestEntry, ARequest, LUser, LPassword)) {
        // These three entries only verify the name and password. The others log on through the
        // session manager, and permOK is reached there only if that call returns without an
        // exception.
        if (ARequestEntry == reqHTML || ARequestEntry == reqDOC || ARequestEntry == reqWSDL) {
          String LRole;
          // A failed check leaves W at permUnauthorized, so the request still ends in a 401.
          if (Authenticate(LUser, LPassword, LRole)) W = permOK;
        } else {
          SessionManagerLogon(LUser, LPassword);
          W = permOK;
        }
      }
    } catch (const Exception&) {
      W = permUnauthorized;
    }
  }
  // Runs on every call, after all rules, and receives W by reference: it can refuse what was
  // granted and grant what was refused.
  if (FOnCheckPermission) FOnCheckPermission(this, ARequestEntry, ARequest, W);
  if (W == permUnauthorized)
    throw EKvHTTPAuthenticationFailure(ARequest ? ARequest->AuthenticationType : authNone, u"401 Unauthorized.", 401);
  if (W == permForbidden) throw EKvHTTPForbidden(u"Forbidden", 403);
}

bool TKvAppServer::Authenticate(const String& AUserName, const String& APassword, String& ARoleName) {
  ARoleName.clear();
  String LHash, LSalt;
  TDateTime LExpires{};
  bool LResult = false;
  // An unknown user or an empty stored hash fails here, before any comparison is made.
  if (GetStoredPassword(this, authOther, AUserName, LHash, ARoleName, LSalt, LExpires) && !LHash.empty()) {
    const String LHA1 = RtlDecodeBytes(CalculatePasswordHash(AUserName, APassword, LSalt));
    // Both compared, so the time does not tell which form matched.
    const bool LByHA1 = SameInConstantTime(LHash, LHA1, true);
    // The second accepted form is the SHA-1 of the password alone. An empty password cannot match
    // through it, only through the first form.
    const bool LBySHA1 = !APassword.empty() && SameInConstantTime(LHash, UpperHexSHA1(APassword), false);
    LResult = LByHA1 || LBySHA1;
  }
  if (LResult)
    if (PKvHTTPServerRequest R = HTTPRequest()) {
      // Written on success only. Later checks of the same request then find authOther and treat it
      // as logged on.
      R->LogonName = AUserName;
      R->RoleName = ARoleName;
      R->AuthenticationType = authOther;
    }
  // Called for failures as well as successes, after the request has been updated.
  DoOnAuthenticate(AUserName, LResult);
  return LResult;
}

}  // namespace Korvane
