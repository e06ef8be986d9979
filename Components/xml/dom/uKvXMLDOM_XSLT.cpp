// XSLT 1.0 through libxslt, with network access and file writing refused.
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "uKvXMLDOM.h"

namespace Korvane {

namespace {

// libxslt reports through process-wide handlers: one transformation at a
// time collects them.
std::mutex GXsltLock;

struct TMessages {
  std::string Text;
};

// One message may arrive in several calls, so the pieces are appended. A piece longer than 1023
// characters is cut to fit the buffer, the last byte being the terminator.
void CollectMessage(void* AContext, const char* AFormat, ...) {
  auto* m = static_cast<TMessages*>(AContext);
  char LBuf[1024];
  va_list LArgs;
  va_start(LArgs, AFormat);
  vsnprintf(LBuf, sizeof LBuf, AFormat, LArgs);
  va_end(LArgs);
  m->Text += LBuf;
}

String MessageText(const TMessages& AMessages, const char* AFallback) {
  std::string s = AMessages.Text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return Utf8ToString(s.empty() ? std::string(AFallback) : s);
}

struct TDocFree {
  void operator()(xmlDocPtr d) const {
    if (d) xmlFreeDoc(d);
  }
};
using TXmlDoc = std::unique_ptr<xmlDoc, TDocFree>;

TXmlDoc ParseBytes(const std::string& ABytes, const char* AURL, const char* AEncoding, TMessages& AMessages) {
  xmlParserCtxtPtr c = xmlNewParserCtxt();
  if (!c) throw EKvDomException(u"Out of memory");
  // No network, no external entities.
  xmlDocPtr d = xmlCtxtReadMemory(c, ABytes.data(), static_cast<int>(ABytes.size()), AURL, AEncoding, XML_PARSE_NONET);
  if (!d) {
    // The error belongs to the context, so its text is copied before the context is freed. When
    // there is one it replaces what the handler collected.
    const xmlError* e = xmlCtxtGetLastError(c);
    std::string LMsg = e && e->message ? e->message : "";
    xmlFreeParserCtxt(c);
    if (!LMsg.empty()) AMessages.Text = LMsg;
    throw EKvDomException(MessageText(AMessages, "The document could not be parsed"));
  }
  xmlFreeParserCtxt(c);
  return TXmlDoc(d);
}

std::string ReadFileBytes(const String& AFileName) {
  std::ifstream f(StringToUtf8(AFileName), std::ios::binary);
  if (!f) throw EKvDomException(u"Cannot open the stylesheet \"" + AFileName + u"\"");
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

String RunTransform(const String& ASourceXML, const std::string& AStyleBytes, const char* AStyleURL,
                    const char* AStyleEncoding) {
  std::lock_guard<std::mutex> LLock(GXsltLock);
  TMessages LMessages;
  xmlSetGenericErrorFunc(&LMessages, &CollectMessage);
  xsltSetGenericErrorFunc(&LMessages, &CollectMessage);
  // Locals are destroyed in reverse order: the handlers are reset while LMessages still exists and
  // the lock is still held, so no handler keeps a dead pointer and no other run meets these ones.
  struct TRestore {
    ~TRestore() {
      xmlSetGenericErrorFunc(nullptr, nullptr);
      xsltSetGenericErrorFunc(nullptr, nullptr);
    }
  } LRestore;

  // The text was converted to UTF-8 just now, so that encoding is passed explicitly and overrules
  // whatever the XML declaration says.
  TXmlDoc LSource = ParseBytes(StringToUtf8(ASourceXML), nullptr, "UTF-8", LMessages);
  TXmlDoc LStyleDoc = ParseBytes(AStyleBytes, AStyleURL, AStyleEncoding, LMessages);
  xsltStylesheetPtr LStyle = xsltParseStylesheetDoc(LStyleDoc.get());
  // On failure libxslt leaves the document with the caller, so LStyleDoc still frees it when the
  // exception passes.
  if (!LStyle) throw EKvDomException(MessageText(LMessages, "The stylesheet could not be compiled"));
  LStyleDoc.release();  // the stylesheet owns it now
  std::unique_ptr<xsltStylesheet, void (*)(xsltStylesheetPtr)> LStyleGuard(LStyle, &xsltFreeStylesheet);

  xsltSecurityPrefsPtr LPrefs = xsltNewSecurityPrefs();
  std::unique_ptr<xsltSecurityPrefs, void (*)(xsltSecurityPrefsPtr)> LPrefsGuard(LPrefs, &xsltFreeSecurityPrefs);
  xsltSetSecurityPrefs(LPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(LPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(LPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(LPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);

  xsltTransformContextPtr LCtxt = xsltNewTransformContext(LStyle, LSource.get());
  if (!LCtxt) throw EKvDomException(u"Out of memory");
  std::unique_ptr<xsltTransformContext, void (*)(xsltTransformContextPtr)> LCtxtGuard(LCtxt,
                                                                                      &xsltFreeTransformContext);
  // The preferences act through this context and must be attached before the stylesheet is
  // applied. Being declared earlier, they and the stylesheet are freed after the context.
  xsltSetCtxtSecurityPrefs(LPrefs, LCtxt);
  xsltSetTransformErrorFunc(LCtxt, &LMessages, &CollectMessage);
  TXmlDoc LResult(xsltApplyStylesheetUser(LStyle, LSource.get(), nullptr, nullptr, nullptr, LCtxt));
  // A result tree alone does not prove success: xsl:message with terminate set to yes stops the
  // run and can still leave a partial tree.
  if (!LResult || LCtxt->state == XSLT_STATE_ERROR || LCtxt->state == XSLT_STATE_STOPPED)
    throw EKvDomException(MessageText(LMessages, "The transformation failed"));

  // Saving through libxslt follows xsl:output, for instance its method and encoding. It allocates
  // the buffer, which may stay null for an empty result and has to be given back with xmlFree.
  xmlChar* LBuf = nullptr;
  int LLen = 0;
  if (xsltSaveResultToString(&LBuf, &LLen, LResult.get(), LStyle) != 0)
    throw EKvDomException(MessageText(LMessages, "The result could not be written"));
  std::string LBytes(LBuf ? reinterpret_cast<const char*>(LBuf) : "", static_cast<size_t>(LLen));
  xmlFree(LBuf);
  // The bytes are in the encoding xsl:output names (UTF-8 without one).
  const xmlChar* LEncoding = nullptr;
  // Looks through the imported stylesheets too, so an encoding named in an import counts.
  XSLT_GET_IMPORT_PTR(LEncoding, LStyle, encoding)
  if (!LEncoding) return Utf8ToString(LBytes);
  const String LName = Utf8ToString(reinterpret_cast<const char*>(LEncoding));
  Word LCodePage;
  try {
    LCodePage = KvCodePage(LName);
  } catch (const Exception&) {
    throw EKvDomException(u"The output encoding \"" + LName + u"\" is not supported");
  }
  if (LCodePage == CP_UTF8) return Utf8ToString(LBytes);
  return TKvEncoding::ConvertA(LBytes.data(), static_cast<Integer>(LBytes.size()), LCodePage);
}

}  // namespace

// The path serves twice: to read the bytes and as the base against which relative imports and
// includes are resolved. With no encoding passed, the stylesheet's own declaration decides.
void TKvDOMNode::Transform(const String& AStylesheetFilename, WideString& AOutput) {
  const std::string LPath = StringToUtf8(AStylesheetFilename);
  AOutput = RunTransform(GetXML(), ReadFileBytes(AStylesheetFilename), LPath.c_str(), nullptr);
}

// A stylesheet given as a node brings no file path along, so relative imports get no base from
// here; its text is converted to UTF-8 and labelled to match.
void TKvDOMNode::Transform(TKvDOMNode* AStylesheet, WideString& AOutput) {
  if (!AStylesheet) throw EKvDomException(u"No stylesheet");
  AOutput = RunTransform(GetXML(), StringToUtf8(AStylesheet->GetXML()), nullptr, "UTF-8");
}

// The output is parsed again, so it has to be well-formed XML; plain text output belongs to the
// string overloads. The returned document is the caller's to free.
TKvDOMDocument* TKvDOMNode::Transform(const String& AStylesheetFilename) {
  WideString LOutput;
  Transform(AStylesheetFilename, LOutput);
  return TKvDOMDocument::CreateFromXML(LOutput);
}

TKvDOMDocument* TKvDOMNode::Transform(TKvDOMNode* AStylesheet) {
  WideString LOutput;
  Transform(AStylesheet, LOutput);
  return TKvDOMDocument::CreateFromXML(LOutput);
}

}  // namespace Korvane
