#include "uKvEWSInterfaces.h"

#include "uKvEWSTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(KvEWSField, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSField, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSProperty, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSBaseDataList, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSFields, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSProperties, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSData, u"uKvEWSInterfaces")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSFolderDialogDisplayTypes, u"uKvEWSInterfaces")

TKvEWSField* TKvEWSFields::Add(const TKvEWSFieldDef& AFieldDef) { return AddItem(AFieldDef); }
TKvEWSField* TKvEWSFields::FieldByName(const TKvEWSFieldDef& AFieldDef) { return GetItem(TValue::From(AFieldDef)); }
TKvEWSProperty* TKvEWSProperties::Add(const TKvEWSPropDef& APropDef) { return AddItem(APropDef); }
TKvEWSProperty* TKvEWSProperties::PropertyByName(const TKvEWSPropDef& APropDef) {
  return GetItem(TValue::From(APropDef));
}

namespace {

// The text with one trailing period dropped, so that the code's ")." ends
// the sentence.
String WithoutPeriod(StringView AText) {
  if (!AText.empty() && AText.back() == u'.') AText.remove_suffix(1);
  return String(AText);
}

String WithCode(const String& AText, const String& ACode) { return AText + u" (" + ACode + u")."; }

}  // namespace

EEWSException::EEWSException(TComposed, const String& AMsg, const String& AEWSErrorCode, Cardinal AHTTPErrorCode)
    : Exception(WithCode(WithoutPeriod(AMsg), AEWSErrorCode)),
      FEWSErrorCode(AEWSErrorCode),
      FHTTPErrorCode(AHTTPErrorCode) {}

EEWSException::EEWSException(StringView AMsg, TVarRecs AArgs, const String& AErrorCode)
    : Exception(WithCode(Format(WithoutPeriod(AMsg), AArgs), AErrorCode)), FEWSErrorCode(AErrorCode) {}

EEWSException::EEWSException(StringView AMsg, TVarRecs AArgs, Cardinal AErrorCode)
    : Exception(AMsg, AArgs), FHTTPErrorCode(AErrorCode) {}

// No element has no attributes either.
void TItemId::Assign(TEwsFolderId* AFolderId) {
  Id = AFolderId ? AFolderId->Id() : String();
  ChangeKey = AFolderId ? AFolderId->ChangeKey() : String();
}

void TItemId::Assign(TEwsItemId* AItemId) {
  Id = AItemId ? AItemId->Id() : String();
  ChangeKey = AItemId ? AItemId->ChangeKey() : String();
}

void EwsCheckVersion(TServerVersion ARequiredVersion, TServerVersion ACurrentVersion, const String& AFeature) {
  if (ACurrentVersion >= ARequiredVersion) return;
  throw Exception(_cKvEWSVersionNotSupported,
                  {AFeature, KvEWSValueToText(ACurrentVersion), KvEWSValueToText(ARequiredVersion)});
}

KV_EXCEPTION_DEFINITION(EEWSException, u"uKvEWSInterfaces")

}  // namespace Korvane
