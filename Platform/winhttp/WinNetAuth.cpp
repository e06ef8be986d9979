/*
 * Answers HTTP authentication challenges as a client and keeps cookies between requests. Header
 * values are split into challenges. Digest is answered from a parsed challenge in one call, while
 * NTLM takes a fixed first message and then a reply computed from the server's message. Negotiate
 * runs over GSSAPI in an object that carries its credential, target name and context from one step
 * to the next. The cookie jar is separate from all this and guards its list with a mutex. Failures
 * come back as false or an empty string.
 */
#include "WinNetAuth.h"

#include <curl/curl.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "RtlString.h"

namespace Korvane {

namespace {

// A character's position is its six-bit value: the encoder indexes this string and the decoder
// searches it, so the order matters to both.
const char* const cB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The cast keeps bytes above 127 from reaching tolower as negative numbers, which would be
// undefined.
std::string Lower(std::string_view S) {
  std::string O(S);
  for (auto& Ch : O) Ch = char(std::tolower(static_cast<unsigned char>(Ch)));
  return O;
}

// '=', ',', blanks and double quotes are not token characters, which is what ends a scheme or
// parameter name in the challenge parser.
bool IsTokenChar(char Ch) {
  return std::isalnum(static_cast<unsigned char>(Ch)) || std::strchr("!#$%&'*+-.^_`|~", Ch);
}

// '=' is left out because the parser accepts it only as trailing padding.
bool IsToken68Char(char Ch) { return std::isalnum(static_cast<unsigned char>(Ch)) || std::strchr("-._~+/", Ch); }

std::string Hex(const unsigned char* AData, size_t ALen) {
  static const char* D = "0123456789abcdef";
  std::string O;
  for (size_t I = 0; I < ALen; ++I) {
    O += D[AData[I] >> 4];
    O += D[AData[I] & 15];
  }
  return O;
}

// Gives lower-case hex, 32 characters for MD5 and 64 for SHA-256, or an empty string without an
// algorithm. Digest hashes this hex text again, not the raw bytes.
std::string DigestHex(const EVP_MD* AMd, const std::string& AText) {
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int N = 0;
  if (!AMd || EVP_Digest(AText.data(), AText.size(), Out, &N, AMd, nullptr) != 1) return std::string();
  return Hex(Out, N);
}

std::string Quote(const std::string& S) {
  std::string O = "\"";
  for (char Ch : S) {
    if (Ch == '"' || Ch == '\\') O += '\\';
    O += Ch;
  }
  return O + "\"";
}

// UTF-16LE bytes of a UTF-8 text, optionally upper-cased.
std::string Utf16Le(const std::string& AUtf8, bool AUpper = false) {
  String W = Utf8ToString(AUtf8);
  std::string O;
  for (Char Ch : W) {
    // Units from 0xD800 up are left alone, so surrogate halves are not altered.
    if (AUpper && Ch < 0xD800) Ch = Char(std::towupper(wint_t(Ch)));
    O += char(Ch & 0xFF);
    O += char(Ch >> 8);
  }
  return O;
}

// Returns the 16 raw bytes, not hex, because the result serves as the next key or goes into a
// message as it is.
std::string HmacMd5(const std::string& AKey, const std::string& AData) {
  unsigned char Out[EVP_MAX_MD_SIZE];
  unsigned int N = 0;
  if (!HMAC(EVP_md5(), AKey.data(), int(AKey.size()), reinterpret_cast<const unsigned char*>(AData.data()),
            AData.size(), Out, &N))
    return std::string();
  return std::string(reinterpret_cast<char*>(Out), N);
}

// MD4 from the legacy provider, in a library context of our own so that the
// process's default providers stay as they are.
const EVP_MD* Md4() {
  // Runs once, on first use, and a failure is remembered as null and not retried. The context is
  // kept because the digest was fetched from it. Loading a provider explicitly turns off the
  // automatic default one, so both are loaded.
  static const EVP_MD* LMd = [] {
    OSSL_LIB_CTX* Ctx = OSSL_LIB_CTX_new();
    if (!Ctx || !OSSL_PROVIDER_load(Ctx, "legacy") || !OSSL_PROVIDER_load(Ctx, "default")) return (EVP_MD*)nullptr;
    return EVP_MD_fetch(Ctx, "MD4", nullptr);
  }();
  return LMd;
}

// Overwrites in place, low byte first (0x1234 becomes 34 12), so the string must already reach
// past AAt + 1.
void Put16(std::string& S, size_t AAt, uint16_t V) {
  S[AAt] = char(V & 0xFF);
  S[AAt + 1] = char(V >> 8);
}
void Put32(std::string& S, size_t AAt, uint32_t V) {
  for (int I = 0; I < 4; ++I) S[AAt + I] = char((V >> (8 * I)) & 0xFF);
}
// Reads from the highest byte down: 02 00 00 00 gives 2. The uint8_t cast prevents sign extension.
// Callers check the length before reading.
uint32_t Get32(std::string_view S, size_t AAt) {
  uint32_t V = 0;
  for (int I = 3; I >= 0; --I) V = (V << 8) | uint8_t(S[AAt + I]);
  return V;
}
uint16_t Get16(std::string_view S, size_t AAt) { return uint16_t(uint8_t(S[AAt]) | (uint8_t(S[AAt + 1]) << 8)); }

constexpr uint32_t cNtlmUnicode = 0x00000001, cNtlmOem = 0x00000002, cNtlmRequestTarget = 0x00000004,
                   cNtlmNtlm = 0x00000200, cNtlmAlwaysSign = 0x00008000, cNtlmExtendedSecurity = 0x00080000,
                   cNtlmTargetInfo = 0x00800000;
// Serves twice: sent whole in the first message, then used as a mask so that the last message
// names only flags both sides have.
constexpr uint32_t cNtlmOffered = cNtlmUnicode | cNtlmOem | cNtlmRequestTarget | cNtlmNtlm | cNtlmAlwaysSign |
                                  cNtlmExtendedSecurity | cNtlmTargetInfo;

}  // namespace

std::string WinNetBase64Encode(std::string_view S) {
  std::string O;
  size_t I = 0;
  // Written as I + 2 < size, not I < size - 2, which would wrap round for inputs shorter than two
  // bytes.
  for (; I + 2 < S.size(); I += 3) {
    unsigned V = (uint8_t(S[I]) << 16) | (uint8_t(S[I + 1]) << 8) | uint8_t(S[I + 2]);
    O += cB64[V >> 18];
    O += cB64[(V >> 12) & 63];
    O += cB64[(V >> 6) & 63];
    O += cB64[V & 63];
  }
  // One byte left over gives two characters and two pads: "A" is 0x41, V is 0x410000, both six-bit
  // groups are 16, so the text is "QQ==".
  if (I + 1 == S.size()) {
    unsigned V = uint8_t(S[I]) << 16;
    O += cB64[V >> 18];
    O += cB64[(V >> 12) & 63];
    O += "==";
  } else if (I + 2 == S.size()) {
    unsigned V = (uint8_t(S[I]) << 16) | (uint8_t(S[I + 1]) << 8);
    O += cB64[V >> 18];
    O += cB64[(V >> 12) & 63];
    O += cB64[(V >> 6) & 63];
    O += '=';
  }
  return O;
}

bool WinNetBase64Decode(std::string_view AText, std::string& AOut) {
  // After a failure AOut may still hold the bytes decoded before the bad character.
  AOut.clear();
  unsigned V = 0;
  int Bits = 0;
  size_t Pad = 0;
  for (char Ch : AText) {
    if (Ch == '=') {
      ++Pad;
      continue;
    }
    // Padding may only stand at the end; data after it is refused.
    if (Pad) return false;
    const char* P = std::strchr(cB64, Ch);
    // strchr also finds the string's terminator, so a zero character needs its own test.
    if (!P || !Ch) return false;
    V = (V << 6) | unsigned(P - cB64);
    Bits += 6;
    // A byte is taken as soon as eight bits are there. "QQ" gives 6, then 12 bits: 1040 >> 4 is
    // 65, "A", and the four spare bits are dropped. Older bits shifted out of V no longer matter.
    if (Bits >= 8) {
      Bits -= 8;
      AOut += char((V >> Bits) & 0xFF);
    }
  }
  return Pad <= 2;
}

std::vector<TWinNetChallenge> WinNetParseChallenges(const std::vector<std::string>& AValues) {
  std::vector<TWinNetChallenge> Out;
  for (const std::string& V : AValues) {
    // P is the one cursor into the value; the lambdas below move it, and the parser backs up by
    // restoring it.
    size_t P = 0;
    auto SkipBlanks = [&] {
      while (P < V.size() && (V[P] == ' ' || V[P] == '\t')) ++P;
    };
    auto Token = [&] {
      size_t B = P;
      while (P < V.size() && IsTokenChar(V[P])) ++P;
      return V.substr(B, P - B);
    };
    while (P < V.size()) {
      SkipBlanks();
      while (P < V.size() && (V[P] == ',' || V[P] == ' ')) ++P;
      std::string Scheme = Token();
      // Text that cannot start a scheme ends this header value; challenges already found are kept.
      if (Scheme.empty()) break;
      TWinNetChallenge C;
      C.Scheme = Scheme;
      SkipBlanks();
      // token68: a run of its characters, '=' padding, then the end or a comma
      size_t B = P;
      while (P < V.size() && IsToken68Char(V[P])) ++P;
      while (P < V.size() && V[P] == '=') ++P;
      size_t E = P;
      SkipBlanks();
      // Only a run that reaches a comma or the end is a token68. In realm="x" the run stops at the
      // quote, so the cursor goes back and the text is read as parameters.
      if (E > B && (P >= V.size() || V[P] == ',')) {
        C.Token = V.substr(B, E - B);
        Out.push_back(std::move(C));
        continue;
      }
      P = B;
      // auth-params until the next scheme
      for (;;) {
        SkipBlanks();
        size_t Start = P;
        std::string Name = Token();
        SkipBlanks();
        // A name without '=' belongs to the next challenge. In Digest nonce="b", Basic realm="x"
        // the word Basic is followed by r, so the cursor returns to it and the outer loop reads it
        // as a scheme.
        if (Name.empty() || P >= V.size() || V[P] != '=') {
          P = Start;
          break;
        }
        ++P;
        SkipBlanks();
        std::string Value;
        if (P < V.size() && V[P] == '"') {
          ++P;
          while (P < V.size() && V[P] != '"') {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value. Commas inside quotes are plain text too.
            if (V[P] == '\\' && P + 1 < V.size()) ++P;
            Value += V[P++];
          }
          if (P < V.size()) ++P;
        } else {
          Value = Token();
        }
        // Lower-case names let lookups use one spelling; when a parameter is repeated the last
        // value stays.
        C.Params[Lower(Name)] = Value;
        SkipBlanks();
        if (P < V.size() && V[P] == ',')
          ++P;
        else
          break;
      }
      Out.push_back(std::move(C));
    }
  }
  return Out;
}

std::string WinNetDigestAnswer(const TWinNetChallenge& AChallenge, const std::string& AUser,
                               const std::string& APassword, const std::string& AMethod, const std::string& AURI,
                               unsigned ACount, const std::string& AClientNonce) {
  auto Param = [&](const char* AName) {
    auto It = AChallenge.Params.find(AName);
    return It == AChallenge.Params.end() ? std::string() : It->second;
  };
  std::string Algorithm = Param("algorithm");
  std::string Alg = Lower(Algorithm.empty() ? "MD5" : Algorithm);
  // "md5-sess" has eight characters and is cut to "md5" here, while Algorithm keeps the server's
  // spelling for the answer.
  bool Sess = Alg.size() > 5 && Alg.substr(Alg.size() - 5) == "-sess";
  if (Sess) Alg.resize(Alg.size() - 5);
  const EVP_MD* Md = Alg == "md5" ? EVP_md5() : Alg == "sha-256" ? EVP_sha256()
                                                                 : nullptr;
  const std::string Nonce = Param("nonce"), Realm = Param("realm");
  if (!Md || Nonce.empty()) return std::string();
  bool Qop = false;
  if (auto It = AChallenge.Params.find("qop"); It != AChallenge.Params.end()) {
    // Walks the comma-separated list: "auth-int, auth" yields "auth-int" and "auth". Whole items
    // are compared, so "auth-int" does not pass for "auth". After the last item P is set beyond
    // the end to stop the loop.
    for (size_t P = 0; P <= It->second.size();) {
      size_t E = It->second.find(',', P);
      std::string Item = It->second.substr(P, E == std::string::npos ? std::string::npos : E - P);
      Item.erase(0, Item.find_first_not_of(' '));
      Item.erase(Item.find_last_not_of(' ') + 1);
      if (Item == "auth") Qop = true;
      P = E == std::string::npos ? It->second.size() + 1 : E + 1;
    }
    if (!Qop) return std::string();  // only auth-int offered: the body would have to be hashed
  }
  char Nc[9];
  // Eight hex digits and the terminator fill the buffer: 1 becomes "00000001". The same text is
  // hashed and sent.
  snprintf(Nc, sizeof Nc, "%08x", ACount);
  std::string HA1 = DigestHex(Md, AUser + ":" + Realm + ":" + APassword);
  if (Sess) HA1 = DigestHex(Md, HA1 + ":" + Nonce + ":" + AClientNonce);
  std::string HA2 = DigestHex(Md, AMethod + ":" + AURI);
  // Without a qop parameter the shorter form is used, which leaves out the count and the client
  // nonce.
  std::string Response = Qop ? DigestHex(Md, HA1 + ":" + Nonce + ":" + Nc + ":" + AClientNonce + ":auth:" + HA2)
                             : DigestHex(Md, HA1 + ":" + Nonce + ":" + HA2);
  std::string A = "Digest username=" + Quote(AUser) + ", realm=" + Quote(Realm) + ", nonce=" + Quote(Nonce) +
                  ", uri=" + Quote(AURI) + ", algorithm=" + (Algorithm.empty() ? "MD5" : Algorithm) +
                  ", response=" + Quote(Response);
  if (std::string Opaque = Param("opaque"); !Opaque.empty()) A += ", opaque=" + Quote(Opaque);
  if (Qop) A += std::string(", qop=auth, nc=") + Nc + ", cnonce=" + Quote(AClientNonce);
  return A;
}

bool WinNetNtlmAvailable() { return Md4() != nullptr; }

std::string WinNetNtlmNegotiate() {
  // Signature, type and flags fill 16 bytes; the other 16 stay zero, which leaves the domain and
  // workstation fields empty.
  std::string M(32, '\0');
  // Eight bytes are copied because the terminating zero is part of the signature.
  std::memcpy(M.data(), "NTLMSSP", 8);
  Put32(M, 8, 1);
  Put32(M, 12, cNtlmOffered);
  return WinNetBase64Encode(M);
}

std::string WinNetNtlmAuthenticate(std::string_view AChallenge, const std::string& AUser,
                                   const std::string& APassword, const std::string& AClientChallenge,
                                   uint64_t AFileTime) {
  std::string C;
  if (!Md4() || AClientChallenge.size() != 8 || !WinNetBase64Decode(AChallenge, C)) return std::string();
  // The size is tested first because the reads that follow go up to byte 31, the end of the server
  // challenge.
  if (C.size() < 32 || std::memcmp(C.data(), "NTLMSSP", 8) != 0 || Get32(C, 8) != 2) return std::string();
  const uint32_t Flags = Get32(C, 20);
  const std::string ServerChallenge = C.substr(24, 8);
  std::string TargetInfo;
  // The target info's length and offset lie in bytes 40 to 47; a shorter message is accepted as
  // having none.
  if (C.size() >= 48) {
    uint16_t Len = Get16(C, 40);
    uint32_t Off = Get32(C, 44);
    // Testing Off first keeps the subtraction from wrapping. With 100 bytes, Off 90 and Len 20,
    // only 10 remain and the message is refused.
    if (Off > C.size() || Len > C.size() - Off) return std::string();
    TargetInfo = C.substr(Off, Len);
  }
  const bool Unicode = (Flags & cNtlmUnicode) != 0;
  std::string User = AUser, Domain;
  // Split at the first backslash; a name without one stays whole and the domain is empty.
  if (size_t S = AUser.find('\\'); S != std::string::npos) {
    Domain = AUser.substr(0, S);
    User = AUser.substr(S + 1);
  }
  // NTOWFv2 and the NTLMv2 responses
  std::string PasswordBytes = Utf16Le(APassword);
  unsigned char Hash[EVP_MAX_MD_SIZE];
  unsigned int HashLen = 0;
  if (EVP_Digest(PasswordBytes.data(), PasswordBytes.size(), Hash, &HashLen, Md4(), nullptr) != 1)
    return std::string();
  std::fill(PasswordBytes.begin(), PasswordBytes.end(), '\0');
  const std::string NtHash(reinterpret_cast<char*>(Hash), HashLen);
  // Only the user name is upper-cased; the domain goes in as typed. The server must derive the
  // same key, so this difference matters.
  const std::string Key = HmacMd5(NtHash, Utf16Le(User, true) + Utf16Le(Domain));
  // The length is given because the text contains zero bytes and would otherwise end after the
  // first two.
  std::string Blob("\x01\x01\0\0\0\0\0\0", 8);
  for (int I = 0; I < 8; ++I) Blob += char((AFileTime >> (8 * I)) & 0xFF);
  Blob += AClientChallenge;
  Blob += std::string(4, '\0') + TargetInfo + std::string(4, '\0');
  // The hash covers the server challenge, but only the 16-byte hash and the blob are sent, since
  // the server knows its own challenge. With 20 bytes of target info the blob has 52 bytes and the
  // response 68.
  const std::string NtResponse = HmacMd5(Key, ServerChallenge + Blob) + Blob;
  const std::string LmResponse = HmacMd5(Key, ServerChallenge + AClientChallenge) + AClientChallenge;
  auto Text = [&](const std::string& S) { return Unicode ? Utf16Le(S) : S; };
  const std::string DomainB = Text(Domain), UserB = Text(User), Workstation;
  // The fixed header is 64 bytes long, and the data the fields point to is appended behind it.
  std::string M(64, '\0');
  std::memcpy(M.data(), "NTLMSSP", 8);
  Put32(M, 8, 3);
  // Writes the length twice (used and allocated), then the offset, which is the message's size
  // before the data is appended. The LM response thus starts at 64 and, being 24 bytes, puts the
  // NT response at 88.
  auto Field = [&](size_t AAt, const std::string& AData) {
    Put16(M, AAt, uint16_t(AData.size()));
    Put16(M, AAt + 2, uint16_t(AData.size()));
    Put32(M, AAt + 4, uint32_t(M.size()));
    M += AData;
  };
  Field(12, LmResponse);
  Field(20, NtResponse);
  Field(28, DomainB);
  Field(36, UserB);
  Field(44, Workstation);
  Field(52, std::string());
  // Just one of the two character-set flags can remain, the one that matches how Text encoded the
  // names.
  Put32(M, 60, (Flags & cNtlmOffered & ~(Unicode ? cNtlmOem : cNtlmUnicode)));
  return WinNetBase64Encode(M);
}

// --- Negotiate -----------------------------------------------------------

namespace {

// Names the mechanism both for acquiring the credential and for building the context, so the two
// agree.
gss_OID_desc cSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// The caller owns the returned name and must release it; a failed import gives GSS_C_NO_NAME.
gss_name_t ImportName(const std::string& AText, gss_OID AType) {
  OM_uint32 Minor = 0;
  gss_buffer_desc B{AText.size(), const_cast<char*>(AText.data())};
  gss_name_t N = GSS_C_NO_NAME;
  if (GSS_ERROR(gss_import_name(&Minor, &B, AType, &N))) return GSS_C_NO_NAME;
  return N;
}

}  // namespace

TWinNetNegotiate::~TWinNetNegotiate() { Reset(); }

// Can be called repeatedly, as null handles are skipped and all are cleared at the end. The next
// Step then acquires a new credential.
void TWinNetNegotiate::Reset() {
  OM_uint32 Minor = 0;
  if (FContext) {
    gss_ctx_id_t C = static_cast<gss_ctx_id_t>(FContext);
    gss_delete_sec_context(&Minor, &C, GSS_C_NO_BUFFER);
  }
  if (FCred) {
    gss_cred_id_t C = static_cast<gss_cred_id_t>(FCred);
    gss_release_cred(&Minor, &C);
  }
  if (FTarget) {
    gss_name_t N = static_cast<gss_name_t>(FTarget);
    gss_release_name(&Minor, &N);
  }
  FContext = FCred = FTarget = nullptr;
}

// User, password and host are used only while there is no credential. Later calls carry on with
// the stored ones, so changing them takes a Reset first.
bool TWinNetNegotiate::Step(const std::string& AServerToken, const std::string& AUser, const std::string& APassword,
                            const std::string& AHost, std::string& AToken) {
  OM_uint32 Minor = 0;
  if (!FCred) {
    // The application's user and password, not a ticket cache of the process.
    gss_name_t User = ImportName(AUser, GSS_C_NT_USER_NAME);
    if (User == GSS_C_NO_NAME) return false;
    gss_OID_set_desc Mechs{1, &cSpnego};
    gss_buffer_desc Password{APassword.size(), const_cast<char*>(APassword.data())};
    gss_cred_id_t Cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 Major = gss_acquire_cred_with_password(&Minor, User, &Password, GSS_C_INDEFINITE, &Mechs,
                                                     GSS_C_INITIATE, &Cred, nullptr, nullptr);
    gss_release_name(&Minor, &User);
    if (GSS_ERROR(Major)) return false;
    FCred = Cred;
    FTarget = ImportName("HTTP@" + AHost, GSS_C_NT_HOSTBASED_SERVICE);
    if (!FTarget) return false;
  }
  std::string In;
  if (!AServerToken.empty() && !WinNetBase64Decode(AServerToken, In)) return false;
  // An empty server token is normal only at the start. Once a context exists it means the server
  // did not continue the exchange.
  if (AServerToken.empty() && FContext) return false;  // refused after our token
  gss_buffer_desc InBuf{In.size(), In.data()};
  gss_buffer_desc Out{0, nullptr};
  gss_ctx_id_t Ctx = static_cast<gss_ctx_id_t>(FContext);
  // A null Ctx makes the library create a context; later calls pass it back in to be advanced.
  // Needing another round is not an error to GSS_ERROR.
  OM_uint32 Major = gss_init_sec_context(&Minor, static_cast<gss_cred_id_t>(FCred), &Ctx,
                                         static_cast<gss_name_t>(FTarget), &cSpnego, GSS_C_MUTUAL_FLAG, 0,
                                         GSS_C_NO_CHANNEL_BINDINGS, In.empty() ? GSS_C_NO_BUFFER : &InBuf, nullptr,
                                         &Out, nullptr, nullptr);
  // Stored before the result is checked, so that Reset can release the context after a failure
  // too.
  FContext = Ctx;
  // Copied before the library's buffer is released. The empty literal stands in for a null pointer
  // when there is no output.
  std::string Token(static_cast<const char*>(Out.value ? Out.value : ""), Out.length);
  gss_release_buffer(&Minor, &Out);
  // Without a token there is nothing to send, so this is false even if the library reported no
  // error.
  if (GSS_ERROR(Major) || Token.empty()) return false;
  AToken = WinNetBase64Encode(Token);
  return true;
}

// --- cookies -------------------------------------------------------------

namespace {

// The dot test makes "a.example.com" match "example.com" but not "badexample.com". Both arguments
// must already be lower case.
bool DomainMatch(const std::string& AHost, const std::string& ADomain) {
  return AHost == ADomain ||
         (AHost.size() > ADomain.size() && AHost[AHost.size() - ADomain.size() - 1] == '.' &&
          AHost.compare(AHost.size() - ADomain.size(), ADomain.size(), ADomain) == 0);
}

// "/docs" covers "/docs/a" but not "/docsx". The cookie path must not be empty because of back();
// Store sees to that.
bool PathMatch(const std::string& ARequest, const std::string& ACookie) {
  if (ARequest == ACookie) return true;
  return ARequest.compare(0, ACookie.size(), ACookie) == 0 &&
         (ACookie.back() == '/' || (ARequest.size() > ACookie.size() && ARequest[ACookie.size()] == '/'));
}

std::string Trim(std::string_view S) {
  size_t B = S.find_first_not_of(" \t"), E = S.find_last_not_of(" \t");
  return B == std::string_view::npos ? std::string() : std::string(S.substr(B, E - B + 1));
}

bool IsIPAddress(const std::string& AHost) {
  return AHost.find(':') != std::string::npos || AHost.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

void TWinNetCookieJar::Store(const std::string& ASetCookie, const std::string& AHost, const std::string& APath,
                             time_t ANow) {
  TCookie K;
  size_t Semi = ASetCookie.find(';');
  // Without a semicolon the count is npos and the whole text is taken. Splitting at the first '='
  // leaves later ones in the value.
  std::string First = ASetCookie.substr(0, Semi);
  size_t Eq = First.find('=');
  if (Eq == std::string::npos) return;
  K.Name = Trim(First.substr(0, Eq));
  K.Value = Trim(First.substr(Eq + 1));
  if (K.Name.empty()) return;
  const std::string Host = Lower(AHost);
  // The cookie belongs to exactly this host unless a Domain attribute below widens it.
  K.Domain = Host;
  bool Remove = false, HaveMaxAge = false;
  while (Semi != std::string::npos) {
    size_t Next = ASetCookie.find(';', Semi + 1);
    std::string Attr = ASetCookie.substr(Semi + 1, Next == std::string::npos ? std::string::npos : Next - Semi - 1);
    // Advanced before the attribute is examined, so the continue statements below still move on.
    Semi = Next;
    size_t E = Attr.find('=');
    std::string Name = Lower(Trim(Attr.substr(0, E))), Value = E == std::string::npos ? "" : Trim(Attr.substr(E + 1));
    if (Name == "domain" && !Value.empty()) {
      std::string D = Lower(Value[0] == '.' ? Value.substr(1) : Value);
      // A cookie for another site, or for a whole address range, is refused.
      if (D.empty() || !DomainMatch(Host, D) || (IsIPAddress(Host) && D != Host)) return;
      K.Domain = D;
      K.HostOnly = false;
    } else if (Name == "path") {
      if (!Value.empty() && Value[0] == '/') K.Path = Value;
    } else if (Name == "secure") {
      K.Secure = true;
    } else if (Name == "max-age") {
      char* End = nullptr;
      long long Secs = strtoll(Value.c_str(), &End, 10);
      // A Max-Age that is not a whole number is skipped, and an Expires after it still counts.
      if (Value.empty() || *End) continue;
      HaveMaxAge = true;
      // Zero or less deletes the cookie. Longer lifetimes are capped at 400 days, 34,560,000
      // seconds, before being added to ANow.
      if (Secs <= 0)
        Remove = true;
      else
        K.Expires = ANow + time_t(std::min<long long>(Secs, 400LL * 86400));
    } else if (Name == "expires" && !HaveMaxAge) {
      time_t T = curl_getdate(Value.c_str(), nullptr);
      // An unreadable date is ignored and does not count as expired.
      if (T == time_t(-1)) continue;
      if (T <= ANow)
        Remove = true;
      else
        K.Expires = T;
    }
  }
  if (K.Path.empty()) {
    // The default is the request path up to its last slash: "/a/b" gives "/a", while "/a" gives
    // "/".
    size_t Slash = APath.rfind('/');
    K.Path = Slash == std::string::npos || Slash == 0 ? "/" : APath.substr(0, Slash);
  }
  std::lock_guard<std::mutex> L(FLock);
  // Name, domain and path together identify a cookie, so a new one replaces the old. Deletion is
  // the same step without the push.
  FCookies.erase(std::remove_if(FCookies.begin(), FCookies.end(),
                                [&](const TCookie& C) {
                                  return C.Name == K.Name && C.Domain == K.Domain && C.Path == K.Path;
                                }),
                 FCookies.end());
  if (!Remove) FCookies.push_back(std::move(K));
}

std::string TWinNetCookieJar::Header(const std::string& AHost, const std::string& APath, bool ASecure, time_t ANow) {
  // Held to the end because Match points into FCookies, which a concurrent Store could move.
  std::lock_guard<std::mutex> L(FLock);
  // Most requests go out with an empty jar: nothing to match, nothing to copy.
  if (FCookies.empty()) return std::string();
  const std::string Host = Lower(AHost);
  std::string Path = APath.substr(0, APath.find_first_of("?#"));
  if (Path.empty()) Path = "/";
  std::vector<const TCookie*> Match;
  // Expired cookies go before any pointers are taken, as erasing shifts the elements. Expires 0
  // marks a session cookie and is kept.
  FCookies.erase(std::remove_if(FCookies.begin(), FCookies.end(),
                                [&](const TCookie& C) { return C.Expires && C.Expires <= ANow; }),
                 FCookies.end());
  for (const TCookie& C : FCookies)
    if ((C.HostOnly ? Host == C.Domain : DomainMatch(Host, C.Domain)) && PathMatch(Path, C.Path) &&
        (!C.Secure || ASecure))
      Match.push_back(&C);
  // Longer paths come first; the stable sort leaves cookies with equally long paths in the order
  // they were stored.
  std::stable_sort(Match.begin(), Match.end(),
                   [](const TCookie* A, const TCookie* B) { return A->Path.size() > B->Path.size(); });
  std::string H;
  for (const TCookie* C : Match) H += (H.empty() ? "" : "; ") + C->Name + "=" + C->Value;
  return H;
}

}  // namespace Korvane
