// The engine's answers to authentication challenges (Basic, Digest, NTLM)
// and its cookie store. Internal to the HTTP stack stand-in.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane {

std::string WinNetBase64Encode(std::string_view AData);
// False for text that is not base64.
bool WinNetBase64Decode(std::string_view AText, std::string& AOut);

// One challenge of a WWW-Authenticate or Proxy-Authenticate header: the
// scheme, a token68 (NTLM's message) or the parameters (names lower case).
struct TWinNetChallenge {
  std::string Scheme;
  std::string Token;
  std::map<std::string, std::string> Params;
};

// The challenges of the given header values, in order. Several challenges
// may share one value, separated by commas.
std::vector<TWinNetChallenge> WinNetParseChallenges(const std::vector<std::string>& AValues);

// The Authorization value answering a Digest challenge (MD5, SHA-256 and
// their -sess forms, qop auth or none); empty when the challenge asks for
// something else.
std::string WinNetDigestAnswer(const TWinNetChallenge& AChallenge, const std::string& AUser,
                               const std::string& APassword, const std::string& AMethod, const std::string& AURI,
                               unsigned ACount, const std::string& AClientNonce);

// NTLM needs MD4, which OpenSSL 3 keeps in its legacy provider.
bool WinNetNtlmAvailable();
// The negotiate message (type 1), base64.
std::string WinNetNtlmNegotiate();
// The authenticate message (type 3, NTLMv2) for the server's challenge
// message (type 2, base64); empty when that message is malformed. A user
// name "DOMAIN\user" names the domain.
std::string WinNetNtlmAuthenticate(std::string_view AChallenge, const std::string& AUser,
                                   const std::string& APassword, const std::string& AClientChallenge,
                                   uint64_t AFileTime);

// One Negotiate (SPNEGO over Kerberos) exchange with a server: credentials
// got from the user name and password, a context for "HTTP@host".
class TWinNetNegotiate {
 public:
  TWinNetNegotiate() = default;
  ~TWinNetNegotiate();
  TWinNetNegotiate(const TWinNetNegotiate&) = delete;
  TWinNetNegotiate& operator=(const TWinNetNegotiate&) = delete;
  // The next token (base64) for the server's (empty at first); false when
  // the exchange cannot go on.
  bool Step(const std::string& AServerToken, const std::string& AUser, const std::string& APassword,
            const std::string& AHost, std::string& AToken);
  void Reset();

 private:
  void* FCred = nullptr;
  void* FContext = nullptr;
  void* FTarget = nullptr;
};

// The cookies a session keeps when the stack handles cookies itself.
class TWinNetCookieJar {
 public:
  // Stores the cookie of one Set-Cookie value received from AHost for APath.
  void Store(const std::string& ASetCookie, const std::string& AHost, const std::string& APath, time_t ANow);
  // The Cookie header value for a request, empty when no cookie matches.
  std::string Header(const std::string& AHost, const std::string& APath, bool ASecure, time_t ANow);
  // No cookie kept: a request need not make the host and path to ask.
  bool Empty() {
    std::lock_guard<std::mutex> L(FLock);
    return FCookies.empty();
  }

 private:
  struct TCookie {
    std::string Name, Value, Domain, Path;
    bool HostOnly = true, Secure = false;
    time_t Expires = 0;  // 0: for the session
  };
  std::mutex FLock;
  std::vector<TCookie> FCookies;
};

}  // namespace Korvane
