// Component streaming in the class library's text form: a writer that puts a
// component, its published properties and the components it owns into a
// stream, and a reader that sets them again.
//
//   object Dialog1: TKvEWSFolderDialog
//     Title = 'Pick'#252
//     FolderTypes.ShowInbox = True
//   end
//
// Properties are written in declaration order, base classes first. The
// description model has no default specifier, so every ordinal property is
// written (False and 0 too); an empty string and a nil object are not. A
// TPersistent property is written as its own published properties behind its
// name and a dot; a component reference as the component's name.
#pragma once

#include "RtlComponents.h"
#include "RtlStreams.h"

namespace Korvane {

class TFiler : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TFiler, TObject)
  explicit TFiler(TStream* AStream) : FStream(AStream) {}
  TComponent* Root() const { return FRoot; }

 protected:
  TStream* FStream;
  TComponent* FRoot = nullptr;
};

class TWriter : public TFiler {
 public:
  KV_CLASS_OUT_OF_LINE(TWriter, TFiler)
  using TFiler::TFiler;
  // Writes AComponent (the root) with the components it owns, as UTF-8.
  void WriteRootComponent(TComponent* AComponent);

 private:
  void WriteComponent(TComponent* AComponent, Integer ADepth);
  void WriteProperties(TObject* AInstance, const String& APrefix, Integer ADepth);
  void WriteLine(Integer ADepth, const String& AText);
};

class TReader : public TFiler {
 public:
  KV_CLASS_OUT_OF_LINE(TReader, TFiler)
  using TFiler::TFiler;
  // Reads into ARoot what WriteRootComponent wrote: ARoot's properties, and
  // the owned components (found by name, else created by their registered
  // class with ARoot as owner). Between Loading and Loaded of each. Errors
  // raise EReadError naming the line; an unknown class EClassNotFound.
  void ReadRootComponent(TComponent* ARoot);

 private:
  struct TLine;
  void ReadComponent(TComponent* AComponent, std::vector<TLine>& ALines, size_t& APos);
  void SetProperty(TComponent* AComponent, const String& APath, const String& AValue, Integer ALine);
  // References are set once everything is read: a component may name one
  // written after it.
  struct TFixup {
    TObject* Instance;
    const TRttiProperty* Property;
    String Name, Path, Owner;
  };
  std::vector<TFixup> FFixups;
  void ResolveFixups();
};

// The text form of a string value: quoted runs with '' for a quote, and
// #n for control characters and anything beyond U+007E.
String KvFilerQuote(const String& AText);

}  // namespace Korvane
