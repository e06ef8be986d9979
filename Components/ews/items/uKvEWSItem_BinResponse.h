// The response of an item's MIME export: the Base64 text of the first
// MimeContent element, prefixed or not, is cut out of the raw answer before it is
// parsed, so that the document stays small whatever the item's size.
#pragma once

#include <functional>

#include "uKvClasses.h"
#include "uKvSOAPTypes.h"

namespace Korvane {

class TKvBinResponse : public TKvSOAPResponse {
 public:
  KV_CLASS_OUT_OF_LINE(TKvBinResponse, TKvSOAPResponse)
  // Filters the rest of ASOAPResponse from its position: the stream then
  // holds the answer without that text, from position 0, and is parsed.
  TKvBinResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName);
  ~TKvBinResponse() override;

 protected:
  // Cuts the text of the first element of the local name ACutName.
  TKvBinResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName, const char* ACutName);

 public:

  // Decodes the MIME text into a new file beside AFileName, which replaces
  // AFileName only once the whole text decoded: on any error the new file is
  // removed and an existing AFileName stays as it was. A MimeContent element
  // that the filter did not see gives its parsed text.
  void SaveMimeContent(const String& AFileName);

  // The text cut out (code page 0, from position 0 after the filter).
  TKvStringStream* MimeContent() const { return FMimeContent; }
  // Whether the filter met the element.
  bool MimeContentCut() const { return FMimeCut; }

 private:
  struct TFiltered;
  TKvBinResponse(TFiltered&& AFiltered, const String& ASOAPResponseElmName);
  const char* FCutName;
  TKvStringStream* FMimeContent = nullptr;
  bool FMimeCut = false;
};

// The answer of a GetAttachment: the Base64 text of the first
// Content element is cut out the same way.
class TKvAttachmentResponse : public TKvBinResponse {
 public:
  KV_CLASS_OUT_OF_LINE(TKvAttachmentResponse, TKvBinResponse)
  TKvAttachmentResponse(TStream* ASOAPResponse, const String& ASOAPResponseElmName)
      : TKvBinResponse(ASOAPResponse, ASOAPResponseElmName, "Content") {}
};

// Decodes ASize characters of Base64 into AOutput piece by piece.
void KvDecodeBase64InPieces(const Byte* AData, size_t ASize, TStream* AOutput);

// Writes a new file beside AFileName through AWrite and renames it over
// AFileName once AWrite returned: on any error the new file is removed and
// an existing AFileName stays as it was.
void KvWriteFileReplacing(const String& AFileName, const std::function<void(TStream*)>& AWrite);

// The class reference passed to Post.
using TKvBinResponseClass = TClass;

}  // namespace Korvane
