// Unit uKvHTTPClient: the cookie jar of an HTTP session. Set-Cookie values
// are parsed by the attribute names of RFC 6265 (Path, Domain, Expires,
// Secure, HttpOnly); the jar is locked, so transports on several threads may
// share one session's jar.
#pragma once

#include <functional>
#include <vector>

#include "uKvHTTPBase.h"
#include "uKvThreads.h"

namespace Korvane {

// Holds a critical section for the life of a block.
class TKvCriticalSectionGuard {
 public:
  explicit TKvCriticalSectionGuard(TKvCriticalSection* ALock) : FLock(ALock) { FLock->Enter(); }
  ~TKvCriticalSectionGuard() { FLock->Leave(); }
  TKvCriticalSectionGuard(const TKvCriticalSectionGuard&) = delete;
  TKvCriticalSectionGuard& operator=(const TKvCriticalSectionGuard&) = delete;

 private:
  TKvCriticalSection* FLock;
};

class TKvHTTPCookie : public TObject {
 public:
  KV_CLASS(TKvHTTPCookie, TObject, u"uKvHTTPClient")
  // Parses the value of one Set-Cookie header received for AURLData.
  TKvHTTPCookie(const TKvURLData& AURLData, const String& ACookieData);
  static TKvHTTPCookie* Create(const TKvURLData& AURLData, const String& ACookieData) {
    return New<TKvHTTPCookie>(AURLData, ACookieData);
  }

  const TKvURLData& URLData() const { return FURLData; }
  const String& Name() const { return FName; }
  const String& Value() const { return FValue; }
  const String& Domain() const { return FDomain; }
  const String& Path() const { return FPath; }
  // Local time; 0 means no expiry.
  TDateTime Expires() const { return FExpires; }
  bool Secure() const { return FSecure; }
  bool HttpOnly() const { return FHttpOnly; }

 private:
  TKvURLData FURLData;
  String FName;
  String FValue;
  String FDomain;
  String FPath;
  TDateTime FExpires;
  bool FSecure = false;
  bool FHttpOnly = false;
};

// Reads the date of an Expires attribute ("Wed, 21 Oct 2015 07:28:00 GMT" or
// "Wed, 21-Oct-15 07:28:00 GMT"), taken as UTC; false when it cannot be read.
bool KvParseCookieDate(const String& AText, TDateTime& AUTCDateTime);

using TKvHTTPAddCookie = std::function<void(const String& AName, const String& AValue)>;

class TKvHTTPCookieList : public TObject {
 public:
  KV_CLASS(TKvHTTPCookieList, TObject, u"uKvHTTPClient")
  TKvHTTPCookieList();
  ~TKvHTTPCookieList() override;
  static TKvHTTPCookieList* Create() { return New<TKvHTTPCookieList>(); }

  void Clear();
  // A stored cookie of the same name (ASCII case ignored) is replaced; a
  // cookie with an empty value only removes it.
  void Add(const TKvURLData& AURLData, const String& ACookieData);
  // Reports each cookie that matches the URL, the newest first; expired
  // cookies met on the way are removed. The callback runs under the lock and
  // must not call this list.
  void GetCookies(const TKvURLData& AURLData, const TKvHTTPAddCookie& AAddCookieProc);
  // The number of stored cookies, read under the lock.
  Integer Count();

 private:
  TKvCriticalSection* FCriticalSesion;
  std::vector<TKvHTTPCookie*> FCookies;  // owned, in the order of arrival
};

}  // namespace Korvane
