/*
 * Turns log events into text, either one plain line each or one XML item each, and holds the file
 * name and escaping helpers this needs. For the XML form, Initialize must run before GetHeader: it
 * derives a stylesheet name from the appender's log file and creates that file when absent, and
 * the header then links to it. The embedded stylesheet selects by the element and attribute names
 * that the XML header and items write, so the two must change together. The plain layout carries
 * its indent from one event to the next under a lock, while an XML item is built from its
 * arguments, the clock and the thread alone.
 */
#include "uKvLogLayouts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "uKvDateTimeUtils.h"
#include "uKvLogAppenders.h"
#include "uKvSysUtils.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Helpers

String KvLogExeFileName() {
  // The error_code overload reports failure through ec instead of throwing; an unreadable link
  // gives an empty string.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? String() : Utf8ToString(p.string());
}

String KvLogExtractFileName(const String& AFileName) {
  size_t slash = AFileName.rfind(u'/');
  return slash == String::npos ? AFileName : AFileName.substr(slash + 1);
}

String KvLogExtractFilePath(const String& AFileName) {
  size_t slash = AFileName.rfind(u'/');
  return slash == String::npos ? String() : AFileName.substr(0, slash + 1);
}

// A dot before the last slash belongs to a folder: "/logs.d/app" has no extension. Only the last
// one counts, so "app.log.xml" gives ".xml".
String KvLogExtractFileExt(const String& AFileName) {
  size_t dot = AFileName.rfind(u'.');
  size_t slash = AFileName.rfind(u'/');
  if (dot == String::npos || (slash != String::npos && dot < slash)) return String();
  return AFileName.substr(dot);
}

// The old extension is cut by its length, so a name without one just gains AExt.
String KvLogChangeFileExt(const String& AFileName, const String& AExt) {
  return AFileName.substr(0, AFileName.size() - KvLogExtractFileExt(AFileName).size()) + AExt;
}

bool KvLogForceDirectories(const String& AFolder) {
  if (AFolder.empty()) return true;
  std::error_code ec;
  const std::filesystem::path p(StringToUtf8(AFolder));
  // The result is ignored because create_directories also answers false for a folder that already
  // exists; the check after it decides.
  std::filesystem::create_directories(p, ec);
  return std::filesystem::is_directory(p, ec);
}

String KvLogXmlEscape(const String& AText) {
  String r;
  r.reserve(AText.size());
  for (Char c : AText) {
    switch (c) {
      case u'&': r += u"&amp;"; break;
      case u'<': r += u"&lt;"; break;
      case u'>': r += u"&gt;"; break;
      case u'"': r += u"&quot;"; break;
      case u'\'': r += u"&apos;"; break;
      // NUL is dropped, while the other characters XML 1.0 forbids become U+FFFD, which leaves a
      // visible mark in the text.
      case 0: break;
      default:
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF)
          r += u'\uFFFD';
        else
          r += c;
    }
  }
  return r;
}

// AUniversal must already be in UTC: the "Z" is appended without any conversion. Milliseconds are
// left out.
String KvLogUTCText(TDateTime AUniversal) {
  Word y, m, d, h, n, s, ms;
  DecodeDate(AUniversal, y, m, d);
  DecodeTime(AUniversal, h, n, s, ms);
  return Format(u"%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", {y, m, d, h, n, s});
}

namespace {

// The value's text inside CDATA: the characters XML cannot carry as in
// KvLogXmlEscape, and "]]>" as "__>".
String CDataText(const String& AText) {
  String r;
  r.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    Char c = AText[i];
    // compare stops at the end of the text, so a trailing "]]" doesn't match. For "a]]>b" the
    // match at index 1 writes "__>", and i += 2 with the loop's own step resumes at "b", giving
    // "a__>b".
    if (c == u']' && AText.compare(i, 3, u"]]>") == 0) {
      r += u"__>";
      i += 2;
    } else if (c == 0) {
    } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) {
      r += u'\uFFFD';
    } else {
      r += c;
    }
  }
  return r;
}

// The colour tests compare logLevel with the number that FormatLine writes, so renumbering the
// levels means changing 4, 5 and 6 here. The empty logLevel and logIndent templates keep XSLT's
// built-in rule from printing those texts between the cells. Cells follow the order of the item's
// elements, which has to agree with the table's headings.
const char* const KXslLines[] = {
    "<xsl:stylesheet version=\"1.0\"  xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">",
    "  <xsl:output omit-xml-declaration=\"yes\" indent=\"yes\"/>",
    "  <xsl:template match=\"/*\">",
    "    <html>",
    "      <style>",
    "        *            {font-family: Arial}",
    "        .tableHeader {background-color: #004B94; color: white}",
    "        .llWarn      {background-color: #FF7B00}",
    "        .llError     {background-color: #FF0000}",
    "        .llFatal     {background-color: #AF0000}",
    "      </style>",
    "      <body>",
    "        <div>",
    "          Logdate: <xsl:value-of select=\"./@timeStamp\"/><br/>",
    "          UserName: <xsl:value-of select=\"./@userName\"/><br/>",
    "          Computer: <xsl:value-of select=\"./@computer\"/><br/>",
    "        </div>",
    "        <br/>",
    "        <table width=\"100%\" border=\"1\" cellspacing=\"0\">",
    "          <tr class=\"tableHeader\" align=\"left\">",
    "            <th>Timestamp</th>",
    "            <th>Thread</th>",
    "            <th>Logger</th>",
    "            <th>Message</th>",
    "          </tr>",
    "          <xsl:apply-templates select=\"item\"/>",
    "        </table>",
    "      </body>",
    "    </html>",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"item\">",
    "    <xsl:choose>",
    "      <xsl:when test=\"./logLevel=4\">",
    "        <tr class=\"llWarn\"><xsl:apply-templates select=\"./*\"/></tr>",
    "      </xsl:when>",
    "      <xsl:when test=\"./logLevel=5\">",
    "        <tr class=\"llError\"><xsl:apply-templates select=\"./*\"/></tr>",
    "      </xsl:when>",
    "      <xsl:when test=\"./logLevel=6\">",
    "        <tr class=\"llFatal\"><xsl:apply-templates select=\"./*\"/></tr>",
    "      </xsl:when>",
    "      <xsl:otherwise>",
    "        <tr><xsl:apply-templates select=\"./*\"/></tr>",
    "      </xsl:otherwise>",
    "    </xsl:choose>",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"timeStamp\">",
    "    <td><xsl:value-of select=\".\"/></td>",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"threadID\">",
    "    <td><xsl:value-of select=\".\"/></td>",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"loggerName\">",
    "    <td><xsl:value-of select=\".\"/></td>",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"logLevel\">",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"logIndent\">",
    "  </xsl:template>",
    "",
    "  <xsl:template match=\"logMessage\">",
    "    <td><xsl:value-of select=\".\"/></td>",
    "  </xsl:template>",
    "",
    "</xsl:stylesheet>",
};
// Adding or removing a stylesheet line stops the build until this count is changed with it.
static_assert(sizeof KXslLines / sizeof KXslLines[0] == 71);

// Writes the stylesheet unless the file exists; never replaces one.
void WriteStylesheet(const String& AFileName) {
  // The result isn't checked: if the folder could not be made, the open below fails and reports
  // the reason.
  KvLogForceDirectories(KvLogExtractFilePath(AFileName));
  const std::string LPath = StringToUtf8(AFileName);
  // O_EXCL joins the existence check and the creation in one step, so when two processes start
  // together one creates the file and the other gets EEXIST and leaves it alone.
  int fd = open(LPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return;
    throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, Utf8ToString(strerror(errno))}));
  }
  // ASCII only, so the bytes are those of every single-byte code page.
  const std::string LText = StringToUtf8(KvLogXslStylesheet());
  size_t at = 0;
  // write may take only part of the text, so the loop goes on from the bytes already accepted, and
  // an interrupted call is repeated.
  while (at < LText.size()) {
    ssize_t n = write(fd, LText.data() + at, LText.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first because unlink and close may overwrite it. A write of zero bytes sets
      // no errno and is reported as EIO.
      int LError = n < 0 ? errno : EIO;
      // A part would stay: an existing stylesheet is never written again.
      unlink(LPath.c_str());
      close(fd);
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {AFileName, Utf8ToString(strerror(LError))}));
    }
    at += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

String KvLogXslStylesheet() {
  String r;
  for (const char* l : KXslLines) r += AsciiToString(l) + u"\r\n";
  return r;
}

// ---------------------------------------------------------------------------
// TKvSimpleLayout

HRESULT TKvSimpleLayout::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvLogLayout, _IKvLogLayout>(this, AIID, AObj)) return S_OK;
  return TKvLogBase::QueryInterface(AIID, AObj);
}

String TKvSimpleLayout::GetHeader() { return u"Log started on : " + DateTimeToStr(KvLogNow()); }

String TKvSimpleLayout::GetFooter() { return u"Log stopped on : " + DateTimeToStr(KvLogNow()); }

namespace {

// "yyyy-mm-dd hh:nn:ss:zzz", written directly: it is formatted for every line.
void AppendLineTime(String& AOut, TDateTime AValue) {
  Word y, m, d, h, n, s, ms;
  DecodeDate(AValue, y, m, d);
  DecodeTime(AValue, h, n, s, ms);
  // Exactly 23 characters with no terminator, hence the explicit length at the append.
  Char LText[23];
  // Fills the digits from the right and pads with zeros: put(20, 7, 3) writes "007".
  auto put = [&LText](int AAt, unsigned AValue, int ADigits) {
    for (int i = ADigits - 1; i >= 0; --i, AValue /= 10) LText[AAt + i] = static_cast<Char>(u'0' + AValue % 10);
  };
  put(0, y, 4);
  LText[4] = u'-';
  put(5, m, 2);
  LText[7] = u'-';
  put(8, d, 2);
  LText[10] = u' ';
  put(11, h, 2);
  LText[13] = u':';
  put(14, n, 2);
  LText[16] = u':';
  put(17, s, 2);
  LText[19] = u':';
  put(20, ms, 3);
  AOut.append(LText, 23);
}

}  // namespace

String TKvSimpleLayout::FormatLine(const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
                                   PKvDataRec AValue, TKvLogIndent ALogIndent) {
  // A level above llDoNotLog borrows that entry's name, so the index can't run past it.
  const String& LLevel = KvLogLevels[ALogLevel <= llDoNotLog ? ALogLevel : llDoNotLog];
  String r;
  {
    // One layout may serve appenders on several threads.
    std::lock_guard<std::mutex> guard(FIndentLock);
    // The change already applies to the event that brings it: at an indent of two spaces, an
    // increase prints its own line at four and a decrease prints at none. Surplus decreases are
    // ignored once the indent is empty.
    if (ALogIndent == liIndentIncrease)
      FIndent += u"  ";
    else if (ALogIndent == liIndentDecrease && !FIndent.empty())
      FIndent.resize(FIndent.size() >= 2 ? FIndent.size() - 2 : 0);
    // 32 covers the 23 characters of time and the 7 of separators; a value's text comes on top of
    // that.
    r.reserve(FIndent.size() + 32 + LLevel.size() + ALoggerName.size() + ALogMessage.size());
    r += FIndent;
  }
  AppendLineTime(r, KvLogNow());
  r += u" - ";
  r += LLevel;
  r += u' ';
  r += ALoggerName;
  r += u" - ";
  r += ALogMessage;
  if (AValue) r += u" - " + KvDataRecToString(AValue);
  return r;
}

// ---------------------------------------------------------------------------
// TKvXmlLayout

HRESULT TKvXmlLayout::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvLogLayoutEx, _IKvLogLayout>(this, AIID, AObj)) return S_OK;
  // The plain interface is reached through IKvLogLayoutEx and counted here, so the caller owes a
  // _Release.
  if (AIID == IKvLogLayout::IID) {
    IKvLogLayout* LLayout = static_cast<IKvLogLayoutEx*>(this);
    LLayout->_AddRef();
    *AObj = LLayout;
    return S_OK;
  }
  return TKvLogBase::QueryInterface(AIID, AObj);
}

void TKvXmlLayout::Initialize(TKvLogBase* ALog) {
  // Not a counted query: that could free an appender nobody holds yet.
  auto* LFile = dynamic_cast<TKvFileAppender*>(ALog);
  // For an appender that doesn't write to a file, FXslFilename is left untouched and no stylesheet
  // is written.
  if (!LFile) return;
  const String LLogFile = LFile->GetFileName();
  if (Trim(LLogFile).empty()) return;
  // Only the last extension is replaced: app.log.xml gets app.log.xsl beside it.
  FXslFilename = KvLogChangeFileExt(LLogFile, u".xsl");
  WriteStylesheet(FXslFilename);
}

String TKvXmlLayout::GetHeader() {
  String r;
  // The link holds the bare file name, so it resolves beside the log and still works when both
  // files are moved together.
  if (!FXslFilename.empty())
    r += u"<?xml-stylesheet type=\"text/xsl\" href=\"" + KvLogXmlEscape(KvLogExtractFileName(FXslFilename)) +
         u"\"?>";
  // The log element is left open here for the items that follow. Names go through the escape
  // because a quote in one would end its attribute.
  r += u"<log timeStamp=\"" + KvLogUTCText(KvLocalToUTC(KvLogNow())) + u"\" fileName=\"" +
       KvLogXmlEscape(KvLogExeFileName()) + u"\" userName=\"" + KvLogXmlEscape(KvGetUserName()) +
       u"\" computer=\"" + KvLogXmlEscape(KvGetComputerName()) + u"\" processID=\"" +
       IntToStr(static_cast<Int64>(getpid())) + u"\">";
  return r;
}

String TKvXmlLayout::FormatLine(const String& ALoggerName, TKvLogLevel ALogLevel, const String& ALogMessage,
                                PKvDataRec AValue, TKvLogIndent ALogIndent) {
  // The indent is recorded as the event's own number, not accumulated as in the simple layout.
  String r = u"<item><timeStamp>" + KvLogUTCText(KvLocalToUTC(KvLogNow())) + u"</timeStamp><threadID>" +
             UIntToStr(KvGetCurrentThreadId()) + u"</threadID><loggerName>" + KvLogXmlEscape(ALoggerName) +
             u"</loggerName><logLevel>" + IntToStr(ALogLevel) + u"</logLevel><logIndent>" + IntToStr(ALogIndent) +
             u"</logIndent><logMessage>" + KvLogXmlEscape(ALogMessage) + u"</logMessage>";
  if (AValue) {
    const TValue& v = AValue->Unwrap();
    // Variants have their own conversion; every other kind uses the value's ToString.
    const String LText = v.Kind() == tkVariant ? KvVarToStr(v.AsVariant()) : v.ToString();
    // A value whose text is empty or blank adds no logValue element.
    if (!Trim(LText).empty()) r += u"<logValue><![CDATA[" + CDataText(LText) + u"]]></logValue>";
  }
  // No line break is added, here or in the simple layout; separating the events is left to the
  // caller.
  r += u"</item>";
  return r;
}

void KvLogLayoutsInitialization() {
  RegisteredLayouts()->Add(TKvSimpleLayout::StaticClass());
  RegisteredLayouts()->Add(TKvXmlLayout::StaticClass());
}

}  // namespace Korvane
