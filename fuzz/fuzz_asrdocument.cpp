// Random and mutated description documents, loaded and read through every
// getter of the description views: modules, methods with their parameters
// (all and by each flag), exceptions, attributes and invocation settings,
// events, and every type with all its kind views. Only the errors the views
// document may come out: the type registry's not-found error, the value
// conversions' errors, the deserializer's error for a schema data type, the
// list's index error and the DOM's own errors. A filtered view never counts
// more parameters than have the flag, and the input and output counts never
// exceed the count.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uKvAppServerRtti.h"
#include "uKvIPCLibrary.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Loads each input as an XML document and reads what the module, method, event and type views
// give, with no expected values to compare against. A run passes when every getter either answers
// or raises an error that Expected accepts. The entry point makes the views from the document's
// root and hands them to the Read... helpers, which wrap single getter calls in Read so that one
// refusal doesn't stop the rest. Consistency rules go through Check, which aborts. Loops and
// view-making calls outside Read have to succeed, because an exception there leaves the harness.
bool IsTypeElement(const TKvASRType& t) {
  String n = t.FElement->GetLocalName();
  // Lowers only A to Z, where 'T' (84) becomes 't' (116), so "Type" and "TYPE" both match.
  for (Char& c : n)
    if (c >= u'A' && c <= u'Z') c += 32;
  return n == u"type";
}

// With position 0, rfind can match only at the start. An empty prefix matches any text.
bool StartsWith(const String& AText, const String& APrefix) { return AText.rfind(APrefix, 0) == 0; }

// Sorts by class first. Errors of other classes are known only by how their message begins,
// because the rest varies, so these texts must stay in step with the messages raised.
bool Expected(const Exception& E) {
  if (dynamic_cast<const EKvDomException*>(&E) || dynamic_cast<const EConvertError*>(&E) ||
      dynamic_cast<const EInvalidCast*>(&E) || dynamic_cast<const EListError*>(&E) ||
      dynamic_cast<const EVariantError*>(&E) || dynamic_cast<const EPropertyConvertError*>(&E))
    return true;
  const String& m = E.Message();
  return StartsWith(m, SKvFindQTypeNoName) || StartsWith(m, u"KvFindQType: Failed to get the KvTypeInfo for ") ||
         StartsWith(m, u"Failed to set propertyvalue ") || StartsWith(m, u"Failed to get the EnumValue for ") ||
         StartsWith(m, u"Failed to convert the value ");
}

// Runs one read; a documented error is a valid answer.
template <class F>
void Read(F AAction) {
  // A raise ends the action at that point, so a variable it was about to assign keeps its earlier
  // value; callers choose their starting values for this. Exceptions not derived from Exception
  // pass through.
  try {
    AAction();
  } catch (const Exception& E) {
    if (!Expected(E)) {
      std::fprintf(stderr, "unexpected %s: %s\n", StringToUtf8(E.ClassName()).c_str(),
                   StringToUtf8(E.Message()).c_str());
      std::abort();
    }
  }
}

// Aborts instead of raising, so a failed check inside Read can't be caught there as an error.
void Check(bool AOk) {
  if (!AOk) std::abort();
}

void ReadAttributes(const TKvASRAttributes& A) {
  Read([&] { A.GetAttributes()->Count(); });
}

void ReadParameters(const TKvASRParameters& AParams) {
  // Stays 0 if Count raises: the loop by index is then skipped, and the input and output counts
  // must be 0 or raise as well.
  Integer n = 0;
  Read([&] { n = AParams.Count(); });
  Read([&] { Check(AParams.InputCount() <= n && AParams.OutputCount() <= n); });
  // The cap of 64 bounds the work by index; the iterator loop at the end still visits every
  // parameter.
  for (Integer i = 0; i < n && i < 64; ++i) {
    TKvASRParameter p = AParams.GetParameter(i);
    Read([&] { p.GetName(); });
    Read([&] { p.GetDescription(); });
    Read([&] { p.GetHasDefaultValue(); });
    Read([&] { p.GetDefaultValue(); });
    Read([&] { p.GetSignature(); });
    Read([&] { p.GetType(); });
    Read([&] { p.GetFlags(); });
    TKvASRParameter LFound;
    // Names may repeat, so the parameter found isn't compared with p.
    Read([&] { AParams.FindParameter(p.GetName(), LFound); });
    Read([&] { AParams.ParameterByName(p.GetName()); });
  }
  for (TKvASRParameter p : AParams) Read([&] { p.GetName(); });
}

void ReadMethod(const TKvASRMethod& m) {
  Read([&] { m.GetName(); });
  Read([&] { m.GetSummary(); });
  Read([&] { m.GetDescription(); });
  Read([&] { m.GetSignature(); });
  Read([&] { m.GetParent(); });
  Read([&] { m.GetVisibility(); });
  Read([&] { m.GetReturnType(); });
  Read([&] { m.GetReturnTypeDescription(); });
  Read([&] { m.GetMethodKind(); });
  Read([&] { m.GetDispatchKind(); });
  Read([&] { m.GetInvokableBy(); });
  Read([&] { m.GetAccess(); });
  Read([&] { m.GetSessionRequired(); });
  const TKvASRParameters LAll = m.GetAllParameters();
  ReadParameters(LAll);
  // Relies on pfVar and pfResult being the first and last flags of the range to test.
  for (Integer f = pfVar; f <= pfResult; ++f) {
    const TKvASRParameters v = m.GetParameters(static_cast<TParamFlag>(f));
    Integer LWithFlag = 0;
    // Adds 1 for each parameter whose flags contain f, and nothing when GetFlags raises.
    for (TKvASRParameter p : v) Read([&] { LWithFlag += p.GetFlags().Contains(static_cast<TParamFlag>(f)); });
    // If Count raises, -1 remains and the check below passes. With two flagged parameters, a count
    // of 2 passes and 3 aborts.
    Integer LCount = -1;
    Read([&] { LCount = v.Count(); });
    // Only a flag written "true" counts; GetFlags takes any true form.
    Check(LCount <= LWithFlag);
    ReadParameters(v);
  }
  TKvASRExceptions es = m.GetExceptions();
  for (TKvASRException e : es) {
    Read([&] { e.GetCode(); });
    Read([&] { e.GetDescription(); });
  }
  ReadAttributes(m.GetAttributes());
}

// Takes every kind view whatever the type's own kind, so an enum's element is also read as a set,
// class, record and array.
void ReadType(const TKvASRType& t) {
  Read([&] { t.GetName(); });
  Read([&] { t.GetUnitName(); });
  Read([&] { t.GetQualifiedName(); });
  // The outer Read covers getting and walking the list; the inner ones let the walk go on after a
  // bad entry.
  Read([&] {
    for (const TKvASRSchemaName& n : t.GetSchemaNames()) {
      Read([&] { n.GetName(); });
      Read([&] { n.GetSchemaType(); });
    }
  });
  Read([&] { t.GetKind(); });
  Read([&] { t.GetModules(); });
  Read([&] { t.GetTypeInfo(); });
  const TKvASREnumType e = t.GetEnumTypeInfo();
  Read([&] { e.GetOrdType(); });
  Read([&] { e.GetMinValue(); });
  Read([&] { e.GetMaxValue(); });
  Read([&] { e.GetUnderlyingType(); });
  Read([&] {
    for (const TKvASREnumName& n : e.GetNames()) {
      Read([&] { n.GetName(); });
      Read([&] { n.GetValue(); });
    }
  });
  const TKvASRSetType s = t.GetSetTypeInfo();
  Read([&] { s.GetElementType(); });
  Read([&] { s.GetByteOffSet(); });
  const TKvASRClassType c = t.GetClassTypeInfo();
  Read([&] { c.GetBaseType(); });
  Read([&] { c.GetDeclaringUnitName(); });
  Read([&] { c.GetMetaClassType(); });
  for (TKvASRProperty p : c.GetProperties()) {
    Read([&] { p.GetName(); });
    Read([&] { p.GetType(); });
    Read([&] { p.GetIsReadable(); });
    Read([&] { p.GetIsWritable(); });
    Read([&] { p.GetParent(); });
  }
  for (TKvASRField f : t.GetRecordType().GetFields()) {
    Read([&] { f.GetName(); });
    Read([&] { f.GetFieldType(); });
    Read([&] { f.GetOffset(); });
  }
  const TKvASRArrayType a = t.GetArrayType();
  Read([&] { a.GetElementType(); });
  Read([&] { a.GetTotalElementCount(); });
  Integer n = 0;
  Read([&] { n = a.DimensionCount(); });
  for (Integer i = 0; i < n && i < 64; ++i) Read([&] { a.GetDimensionType(i); });
  const TKvASRDynArrayType d = t.GetDynArrayType();
  Read([&] { d.GetElementType(); });
  Read([&] { d.GetElementSize(); });
  Read([&] { d.GetOleAutoVarType(); });
  Read([&] { d.GetDeclaringUnitName(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer calls this once, before the first input.
  KvIPCInitialization();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 32768) return 0;
  TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
  try {
    // The input has no terminating zero, so its size is passed along.
    const std::string LText(reinterpret_cast<const char*>(AData), ASize);
    LDoc->LoadFromXML(TKvEncoding::ConvertA(RawByteString(LText, CP_UTF8), CP_UTF8));
  } catch (const Exception&) {
    // Any load error ends the run quietly, unlike in Read, because there is no document to view.
    return 0;
  }
  TKvASRElement LRoot = LDoc->GetRootNode();
  if (!LRoot) return 0;
  // Both settings are made before the first view exists, so every getter below runs under them.
  LDoc->SetUseSchemaInstance(true);
  LDoc->SetSelectCheckOption(coCreate);
  const TKvDOMSelectOptions LOptions{soCreate, soCaseInsensitive, soLocalName};
  const TKvASRModules LModules(LRoot->ElementByName(u"modules", LOptions));
  for (TKvASRModule m : LModules) {
    Read([&] { m.GetName(); });
    Read([&] { m.GetDescription(); });
    for (TKvASRMethod me : m.GetMethods()) ReadMethod(me);
    for (TKvASREvent e : m.GetEvents()) {
      Read([&] { e.GetName(); });
      Read([&] { e.GetDescription(); });
      Read([&] { e.GetSignature(); });
      Read([&] { e.GetVisibility(); });
      ReadParameters(e.GetParameters());
      ReadAttributes(e.GetAttributes());
    }
  }
  const TKvASRTypes LTypes(LRoot->ElementByName(u"types", LOptions));
  for (TKvASRType t : LTypes) {
    ReadType(t);
    TKvASRType LFound;
    // A name just read from a type element must be found again. Only success is checked, since
    // with duplicate names another type may be the one found.
    if (IsTypeElement(t)) Read([&] { Check(LTypes.FindType(t.GetName(), LFound)); });
  }
  // The views outlive the document's own reference.
  const TKvASRTypes LKept = LTypes;
  LDoc = nullptr;
  LRoot = nullptr;
  Read([&] { LKept.Count(); });
  return 0;
}
