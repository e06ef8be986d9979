// The platform's code-page conversions.
//
// UTF-8 has its own codec; single-byte code pages convert through tables
// built once from iconv; the other code pages go through iconv itself.
// Failures return 0 and set the per-thread last error (GetLastError).
#pragma once

#include "RtlExceptions.h"
#include "RtlString.h"

#include <vector>

namespace Korvane {

using UINT = uint32_t;
using BOOL = int;

constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_DISCARDNS = 0x10;
constexpr DWORD WC_SEPCHARS = 0x20;
constexpr DWORD WC_DEFAULTCHAR = 0x40;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
constexpr DWORD WC_COMPOSITECHECK = 0x200;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

constexpr UINT MAX_DEFAULTCHAR = 2;
constexpr UINT MAX_LEADBYTES = 12;

struct TCPInfo {
  UINT MaxCharSize = 0;
  Byte DefaultChar[MAX_DEFAULTCHAR] = {};
  Byte LeadByte[MAX_LEADBYTES] = {};
};

// Decodes cbMultiByte bytes (-1: up to and including a NUL byte) into
// cchWideChar units; cchWideChar 0 asks for the number needed. Returns the
// number of units written or needed, 0 on failure.
Integer MultiByteToWideChar(UINT CodePage, DWORD dwFlags, const char* lpMultiByteStr, Integer cbMultiByte,
                            Char* lpWideCharStr, Integer cchWideChar);

// Encodes cchWideChar units (-1: up to and including a NUL unit) into
// cbMultiByte bytes; cbMultiByte 0 asks for the number needed. lpDefaultChar
// (nil: the code page's own) replaces characters the code page cannot hold;
// lpUsedDefaultChar, when given, tells whether that happened.
Integer WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const Char* lpWideCharStr, Integer cchWideChar,
                            char* lpMultiByteStr, Integer cbMultiByte, const char* lpDefaultChar,
                            BOOL* lpUsedDefaultChar);

// Not a platform call: the characters of ALength bytes one by one, as
// MultiByteToWideChar without flags decodes them, with the shift state
// carried from one to the next. AText gets the units, AEnds for each unit
// the byte offset where its character ends (the character starts where the
// one before it ends, so shift sequences go with the character after them,
// and trailing ones with the last). False, with both empty, for the code
// pages whose bytes map to characters without state or width: UTF-8, the
// single-byte pages, and those the platform refuses.
bool MultiByteToWideCharSpans(UINT CodePage, const char* lpMultiByteStr, size_t cbMultiByte, String& AText,
                              std::vector<size_t>& AEnds);

// What the system knows about a code page; false when it knows nothing.
bool GetCPInfo(UINT CodePage, TCPInfo* lpCPInfo);

// The system's ANSI code page (code page 0): 1252 unless changed.
Word DefaultSystemCodePage();
void SetDefaultSystemCodePage(Word ACodePage);
// The OEM code page (code page 1).
constexpr Word DefaultOemCodePage = 437;

}  // namespace Korvane
