// The system's exception classes, the exception-class registry and the
// system queries every library uses.
#pragma once

#include <initializer_list>
#include <vector>

#include "Rtl.h"
#include "uKvSysUtils_Hooks.h"
#include "uKvSysUtils_Languages.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t SErrorCodeInUse[] = u"ErrorCode %d is already in use by %s!;";

// Base class of the system's own errors: a message and a numeric code.
class EKvException : public Exception {
 public:
  using Exception::Exception;
  EKvException(const String& AMsg, Integer AErrorCode) : Exception(AMsg), FErrorCode(AErrorCode) {}
  EKvException(StringView AMsg, TVarRecs AArgs, Integer AErrorCode)
      : Exception(AMsg, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvException, Exception)

  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// The silent exception with a code: ends an operation without an error
// message. It is not an EKvException.
class EKvAbort : public EAbort {
 public:
  using EAbort::EAbort;
  EKvAbort(const String& AMsg, Integer AErrorCode) : EAbort(AMsg), FErrorCode(AErrorCode) {}
  EKvAbort(StringView AMsg, TVarRecs AArgs, Integer AErrorCode) : EAbort(AMsg, AArgs), FErrorCode(AErrorCode) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvAbort, EAbort)

  Integer ErrorCode() const { return FErrorCode; }

 protected:
  Integer FErrorCode = 0;
};

// Class references of the two families. They are all exception class
// references; the registry takes any of them.
using EKvExceptionClass = ExceptionClass;
using EKvAbortClass = ExceptionClass;

// Registers AClass under AErrorGroup (case-sensitive) and AErrorCode, so that
// an error that crosses a process or COM boundary is raised again as the
// same class. The same class twice is ignored; a different class under a
// taken group and code fails an assertion (outside the development environment).
void KvRegisterExceptionClass(const String& AErrorGroup, Integer AErrorCode, ExceptionClass AClass);
// The class registered for the group and code, or nil. An empty group
// matches the first row with the code.
ExceptionClass KvGetExceptionClass(const String& AErrorGroup, Integer AErrorCode);
// The registered class whose name equals AClassName without regard to ASCII
// case, or nil; AErrorCode (when given) receives its code, or 0.
ExceptionClass KvGetExceptionClassByName(const String& AClassName, Integer* AErrorCode);

// ---------------------------------------------------------------------------
// System queries and string utilities.

inline constexpr char16_t SNoResourceWithName[] = u"There is no resource with the name: ";
inline constexpr char16_t SFailedToLocateApiFunction[] = u"Failed to locate API funtion.";
inline constexpr char16_t SFailedToExecuteNetServerGetInfo[] = u"Failed to execute the NetServerGetInfo funtion.";
inline constexpr char16_t SComputerDescriptionNotSupported[] =
    u"The KvGetComputerDescription is not supported by your version of Windows";

// Folder messages.
inline constexpr char16_t SFailedToCreateDir[] = u"The directory '%s' could not be created!";
inline constexpr char16_t SAskToCreateDir[] = u"The directory '%s' does not exist\r\nDo you want to create it?";

enum class TKvCharCase : uint8_t {
  rcNormal,
  rcUpperCase,
  rcLowerCase,
  rcTitleCase,
  rcUpperCamelCase,
  rcLowerCamelCase,
  rcUpperCaseFirstLetter,
  rcLowerCaseFirstLetter
};
using enum TKvCharCase;

// Which registry view a caller asks for.
enum class TKvBitness : uint8_t { bit32,
                                  bit64 };
using enum TKvBitness;

// Line feed, carriage return, space, ")", "," and ";".
inline constexpr TSysCharSet cKvNameDelimiters = {'\n', '\r', ' ', ')', ',', ';'};
inline constexpr TSysCharSet cKvLiterals = {'"', '\''};
inline constexpr char16_t cKvTokenDelimiters[] = u" ~!@#$%^&*()-=+\\|]}[{'\";:/?.>,<";
inline constexpr TSysCharSet cKvDigits = TSysCharSet::Range('0', '9');

// System and process queries.

// A constant of the build: its word size.
bool IsCPU64();
// A 32-bit process on a 64-bit system of the other platform; never here.
bool IsWow64();
bool IsOS64();
// Whether the executable is a Windows (PE) image for anything but x86; false
// for every other file, ELF programs included. A name that is not a file is
// looked up on PATH. Raises EFOpenError when there is no such file and
// EReadError when it is shorter than the headers read.
bool Is64BitFile(const String& AFileName);
DWORD KvGetCurrentThreadId();
// The host name up to its first dot, in upper case and cut to the 15
// characters of a NetBIOS name.
String KvGetComputerName();
// The pretty host name of /etc/machine-info, or empty.
String KvGetComputerDescription();
// The name of the effective user (its decimal id when it has no entry).
String KvGetUserName();
// The same; ADomain receives the NIS domain, else the DNS domain of the host
// name, else nothing.
String KvGetUserName(String& ADomain);
// True when a top-level window of the development environment exists.
bool KvIsIDERunning();
// A tracer is attached (TracerPid of /proc/self/status).
bool KvIsDebuggerPresent();

// Comparisons and tests.

// Equal without regard to ASCII case.
bool KvSameText(const String& A, const String& B);
bool KvSameText(const AnsiString& A, const AnsiString& B);
bool KvSameTrimmedText(const String& A, const String& B);
// Same type code and equal.
bool KvSameVar(const Variant& A, const Variant& B);
// The elements of A's first dimension equal those of B at the same indices;
// false when reading one raises.
bool KvSameArray(const Variant& A, const Variant& B);
bool KvSameGuid(const TGUID& A, const TGUID& B);
// ASubText occurs in AText, both lower-cased in ASCII; an empty ASubText does not.
bool KvContainsText(const String& ASubText, const String& AText);
bool KvContainsText(const AnsiString& ASubText, const AnsiString& AText);
// S equals one of ASet (case-sensitive).
bool KvStrInSet(const String& S, const std::vector<String>& ASet);
bool KvCharInSet(AnsiChar AChar, const TSysCharSet& ASet);
// Characters from 256 up are never members.
bool KvCharInSet(WideChar AChar, const TSysCharSet& ASet);
bool KvIsNameDelimiter(AnsiChar AChar);
bool KvIsNameDelimiter(WideChar AChar);
bool KvIsLiteral(AnsiChar AChar);
bool KvIsLiteral(WideChar AChar);
// No ASCII lower-case letter in S.
bool KvIsUppercase(const String& S);
// Bit ABit (1 to 32) of AValue; false for other bit numbers.
bool KvIsBitChecked(Integer AValue, Integer ABit);
// 1-based position of the last AChar in S, 0 when none.
Integer KvLastPos(const String& S, Char AChar);

// Building and cutting strings.

String KvLeft(const String& S, Integer ACount);
String KvRight(const String& S, Integer ACount);
AnsiString KvAnsiCopy(const AnsiString& S, Integer AIndex, Integer ACount);
AnsiString KvIntToAnsiStr(Integer AValue);
// Pad characters in front until the text is at least ALength long; a pad
// character 0 means the space.
String KvPadLeft(const String& S, Integer ALength, Char APadChar);
String KvPadLeft(Integer AValue, Integer ALength, Char APadChar);
String KvPadLeft(Int64 AValue, Integer ALength, Char APadChar);
String KvPadRight(const String& S, Integer ALength, Char APadChar);
// Without characters up to the space at the start, the end or both.
String KvTrimLeft(const String& S);
String KvTrimRight(const String& S);
String KvTrim(const String& S);
AnsiString KvTrim(const AnsiString& S);
// The words (runs of anything but U+0020) joined by single spaces.
String KvNormalizeSpace(const String& S);
// Without characters up to the space and quotes at both ends.
String KvStripLiterals(const String& S);
// Each AOldPatterns[i] replaced by ANewPatterns[i], in order, each step on
// the result of the one before; arrays of different lengths fail an assertion.
String KvStringReplace(const String& AText, const std::vector<String>& AOldPatterns,
                       const std::vector<String>& ANewPatterns, TReplaceFlags AFlags);
// The text in another case; camel cases capitalise what follows a delimiter.
// The ANSI form works through UTF-16 and back to the system code page.
AnsiString KvCharCase(const AnsiString& AText, TKvCharCase ACharCase, const AnsiString& ADelimiters);
String KvCharCase(const String& AText, TKvCharCase ACharCase, const String& ADelimiters);
// Adds AIncrement to the number that ends AText, keeping its width with
// leading zeros ("INV0099" gives "INV0100"); a blank text gives the current
// year and "00001". EConvertError when AText does not end in a digit or the
// number is not an Integer, EIntOverflow when the sum is not.
String KvStringIncrement(const String& AText, Integer AIncrement);

inline Char KvIf(bool ACondition, Char ATrue, Char AFalse) { return ACondition ? ATrue : AFalse; }
inline String KvIf(bool ACondition, const String& ATrue, const String& AFalse) { return ACondition ? ATrue : AFalse; }
// Literals would otherwise go to the Boolean form.
inline String KvIf(bool ACondition, const Char* ATrue, const Char* AFalse) {
  return String(ACondition ? ATrue : AFalse);
}
inline Integer KvIf(bool ACondition, Integer ATrue, Integer AFalse) { return ACondition ? ATrue : AFalse; }
inline double KvIf(bool ACondition, double ATrue, double AFalse) { return ACondition ? ATrue : AFalse; }
inline bool KvIf(bool ACondition, bool ATrue, bool AFalse) { return ACondition ? ATrue : AFalse; }
inline Variant KvIf(bool ACondition, const Variant& ATrue, const Variant& AFalse) {
  return ACondition ? ATrue : AFalse;
}

// Lists.

// Regular-expression options.
enum class TRegExOption : uint8_t {
  roNone,
  roIgnoreCase,
  roMultiLine,
  roExplicitCapture,
  roCompiled,
  roSingleLine,
  roIgnorePatternSpace,
  roNotEmpty
};
using enum TRegExOption;

class TRegExOptions {
 public:
  constexpr TRegExOptions() = default;
  constexpr TRegExOptions(std::initializer_list<TRegExOption> AOptions) {
    for (TRegExOption o : AOptions) FBits |= uint16_t(1u << static_cast<unsigned>(o));
  }
  constexpr bool Contains(TRegExOption AOption) const { return FBits & (1u << static_cast<unsigned>(AOption)); }

 private:
  uint16_t FBits = 0;
};

// A pattern that does not compile, or a match that fails.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(ERegularExpressionError, Exception)

// Adds the pieces of AText between occurrences of ADelimiter, empty ones
// and the last one included.
void KvStringToList(const String& AText, const String& ADelimiter, TStrings* AList);
// The items joined by ADelimiter.
String KvListToString(TStrings* AList, const String& ADelimiter);
// Adds the non-empty runs between characters of ADelimiters (empty: the
// default token delimiters); ADelimiterList receives each delimiter met.
void KvTokenize(const String& AText, TStrings* AList, const String& ADelimiters,
                TStrings* ADelimiterList = nullptr);
// Adds the pieces of AText between the matches of APattern, empty ones and
// the last one included; an empty pattern splits the normalised text at spaces.
// ERegularExpressionError for a pattern that does not compile.
void KvTokenize(TStrings* AList, const String& AText, const String& APattern, TRegExOptions AOptions = {});

// Numbers and dates.

// Half away from zero to ADecimals (0 to 18) decimals; EInvalidOp for other
// decimals and for values that are not finite or beyond the 64-bit range.
double KvRound(double AValue, Integer ADecimals);
Extended KvRound(Extended AValue, Integer ADecimals);
// Whole years from ABirthDate to AReferenceDate; 0 for a birth date not
// after the zero date.
Integer KvAge(TDateTime AReferenceDate, TDateTime ABirthDate);
Integer KvAge(TDateTime ABirthDate);

// Files and resources.

// The whole file as text in the code page of its byte-order mark, else the
// system's ANSI code page.
String KvLoadStringFromFile(const String& AFileName, Word AMode = fmOpenRead | fmShareDenyWrite);
// Writes the text in ACodePage (UTF-16 and UTF-32 included), with its
// byte-order mark when asked.
void KvSaveString(const String& AFileName, const WideString& AText, Word ACodePage, bool AWriteBOM);
// Writes the bytes converted from ASourceCodePage to ATargetCodePage (-1:
// the source code page).
void KvSaveString(const String& AFileName, const RawByteString& AText, Word ASourceCodePage,
                  Integer ATargetCodePage, bool AWriteBOM);
// Writes the bytes after the UTF-8 byte-order mark.
void KvSaveString(const String& AFileName, const UTF8String& AText);
// Adds the full path of every file named AFileName (ASCII case ignored) in
// AStartFolder and its subfolders (symbolic links are not followed); the
// number of items in AList afterwards.
Integer KvFindFiles(const String& AStartFolder, const String& AFileName, TStrings* AList);

// Resources are compiled into a module and registered with it at start-up:
// the library's own, looked up first, and the program's.
enum class TKvResourceModule : uint8_t { rmLibrary,
                                         rmProgram };
inline constexpr char16_t RT_RCDATA[] = u"#10";

// Registers (or replaces) a resource; names and types compare without
// regard to ASCII case.
void KvRegisterResource(TKvResourceModule AModule, const String& AName, const String& AResType, const void* AData,
                        NativeUInt ASize);
void KvUnregisterResource(TKvResourceModule AModule, const String& AName, const String& AResType);

// A read-only memory stream over a copy of a resource's bytes.
class TResourceStream : public TMemoryStream {
 public:
  KV_CLASS_OUT_OF_LINE(TResourceStream, TMemoryStream)
  TResourceStream(const void* AData, NativeUInt ASize);
  using TMemoryStream::Seek;
  // EStreamError: a resource cannot be written.
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  void SetSize(Int64 ANewSize) override;
};

// A new stream over the resource (the caller frees it), or nil.
TResourceStream* KvFindResource(const String& AResName, const String& AResType);
// The same; a missing resource raises Exception "There is no resource with the name: " + name.
TResourceStream* KvGetResource(const String& AResName, const String& AResType);
// A new stream over the resource of that one module (the caller frees it), or nil.
TResourceStream* KvFindResource(TKvResourceModule AModule, const String& AResName, const String& AResType);
// The resource's bytes decoded from ACodePage; empty when not found.
String KvFindResource(const String& AResName, Word ACodePage, const String& AResType);
// The same; an empty result raises the missing-resource Exception.
String KvGetResource(const String& AResName, Word ACodePage, const String& AResType);

// Unit initialization and finalization, run by the library in order.
void KvSysUtilsInitialization();
void KvSysUtilsFinalization();

// The media type of a file from its name: the extension (from the last dot,
// lower-cased in ASCII) as the registry stand-in registers it (its "Content
// Type", then the MIME database's "Extension" values), else the built-in
// table, else "application/" and the extension without its dot. There is no
// system type database here: the registry is empty unless an application
// fills it. Raises only when the registry itself fails. (KvGetFileMimeType
// of uKvWindows.h looks at the file's content instead; both live in one
// namespace, hence this name.)
String KvGetFileMimeTypeByName(const String& AFileName);

}  // namespace Korvane
