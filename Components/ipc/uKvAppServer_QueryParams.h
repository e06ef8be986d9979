// Unit uKvAppServer: the query string of one application-server request,
// kept as its text and as a JSON object with one member per parameter.
#pragma once

#include "Rtl.h"
#include "uKvClasses_StringStream.h"
#include "uKvJSON.h"

namespace Korvane {

class TKvAppServerQueryParams : public TObject {
 public:
  KV_CLASS(TKvAppServerQueryParams, TObject, u"uKvAppServer")
  // Raises "Invalid QueryString (missing keyname)!" for a piece "=value" and
  // lets the JSON reader's error through for a value that begins with "{" or
  // "[" and is no JSON.
  explicit TKvAppServerQueryParams(const String& AQueryString);
  ~TKvAppServerQueryParams() override;

  // The query string as UTF-8 text, positioned at its start; still owned.
  TKvStringStream* GetData();
  TKvStringStream* Data() { return GetData(); }
  bool IsEmpty() const;
  // The object of the parameters: one member per piece, in order.
  TKvJSONDocument* Document() const { return Obj(); }

  // One node at the JSON path, or nil; with ARaiseOfNotFound an empty query
  // string and a path that selects nothing raise.
  TKvJSONBase* SelectNode(const String& ANodePath, bool ARaiseOfNotFound);
  // The first member of that name, or nil.
  TKvJSONMember* FindMember(const String& AMemberName);
  // The member's value as text; absent: empty, or the 400 error with ARaiseOfNotFound.
  String ValueOfField(const String& AFieldName, bool ARaiseOfNotFound);

 private:
  // Built on first use when the query cannot fail to read (most calls bind
  // their parameters from the text and never look at it).
  TKvJSONDocument* Obj() const;
  void Build(const String& AQueryString) const;
  TKvStringStream* FData = nullptr;
  mutable TKvJSONDocument* FObj = nullptr;
  mutable String FQuery;  // kept until the object is built
};

}  // namespace Korvane
