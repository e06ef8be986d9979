// Described types that the JSON back end's tests write and read back.
#pragma once

#include <atomic>
#include <vector>

#include "Rtl.h"
#include "uKvJSONSerializer.h"
#include "uKvXSTypes.h"

enum TStatus : uint8_t { osNew,
                         osOpen };
void KvDescribeType(Korvane::TKvTypeTag<TStatus>, Korvane::TRttiBuilder<TStatus>& B);
using TStatuses = Korvane::TSet<TStatus>;
void KvDescribeType(Korvane::TKvTypeTag<TStatuses>, Korvane::TRttiBuilder<TStatuses>& B);

// Written without its prefix "os".
enum TDoor : uint8_t { osShut,
                       osAjar };
void KvDescribeType(Korvane::TKvTypeTag<TDoor>, Korvane::TRttiBuilder<TDoor>& B);

// A set type that carries the prefix hint itself ("tn"), its elements none.
enum TTone : uint8_t { tnLow,
                       tnMid,
                       tnHigh };
void KvDescribeType(Korvane::TKvTypeTag<TTone>, Korvane::TRttiBuilder<TTone>& B);
using TTones = Korvane::TSet<TTone>;
void KvDescribeType(Korvane::TKvTypeTag<TTones>, Korvane::TRttiBuilder<TTones>& B);
// A set of elements that carry it.
using TDoors = Korvane::TSet<TDoor>;
void KvDescribeType(Korvane::TKvTypeTag<TDoors>, Korvane::TRttiBuilder<TDoors>& B);

struct TSpot {
  Korvane::Integer X = 0;
  Korvane::String Label;
};
void KvDescribeType(Korvane::TKvTypeTag<TSpot>, Korvane::TRttiBuilder<TSpot>& B);

class TCustomer : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TCustomer, Korvane::TObject, u"uJTest")
  Korvane::String FName;
};

class TOrder : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TOrder, Korvane::TObject, u"uJTest")
  ~TOrder() override;
  Korvane::Integer Id = 0;
  std::vector<Korvane::String> Lines;
  TCustomer* Customer = nullptr;  // owned
  TStatus Status = osNew;
  Korvane::TDateTime Created{};
};

// One member of most kinds, for the reading tests.
class THolder : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(THolder, Korvane::TObject, u"uJTest")
  ~THolder() override;
  Korvane::Integer ID = 0;
  Korvane::String Text;
  Korvane::Variant Var;
  Korvane::TValue Any;
  std::vector<Korvane::Integer> Nums;
  std::vector<Korvane::String> Words;
  std::vector<Korvane::Variant> Vars;
  std::vector<TCustomer*> People;  // owned
  std::vector<TStatus> States;
  TCustomer* Nobody = nullptr;  // owned
  TSpot Spot;
  TStatuses Flags;
  TDoor Door = osShut;
  Korvane::TMemoryStream* Data = nullptr;  // owned, made by the constructor
  Korvane::TStringList* Notes = nullptr;   // owned, made by the constructor
  Korvane::TXsInteger<Korvane::Integer> Count;
  Korvane::TXsDuration Span;
  Korvane::Integer After = 0;
  THolder();
};

void RegisterJSONTestClasses();

#include "uKvSerializerBases.h"

// Holds its read open in DeserializeValue until told to go on.
class TLocked : public Korvane::TKvSerializableObject {
 public:
  KV_DESCRIBED_CLASS(TLocked, Korvane::TKvSerializableObject, u"uJTest")
  Korvane::Integer A = 0;
  Korvane::Integer B = 0;
  std::atomic<bool> Reading{false};
  std::atomic<bool> Go{false};
  std::atomic<bool> FailOnB{false};
  void DeserializeValue(Korvane::TKvDeserializer* ADeserializer, const Korvane::String& ANamespace,
                        const Korvane::String& AName, const Korvane::String& AValue,
                        const Korvane::String& AQualifiedTypeName, bool& AHandled) override;
};

// The component form, for lifetimes.
class TLockedPart : public Korvane::TKvSerializableComponent {
 public:
  KV_DESCRIBED_CLASS(TLockedPart, Korvane::TKvSerializableComponent, u"uJTest")
  using TKvSerializableComponent::TKvSerializableComponent;
  Korvane::Integer A = 0;
};

#include "uKvSerializerHelpers.h"
#include "uKvTypes_SimpleTypes.h"

// Members the standard helpers write.
class TBag : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TBag, Korvane::TObject, u"uJTest")
  TBag();
  ~TBag() override;
  Korvane::TKvSimpleType<Korvane::Integer>* Zero;
  Korvane::TKvSimpleType<Korvane::Integer>* Missing;
  Korvane::TKvSimpleType<Korvane::String>* Blank;
  Korvane::TKvSimpleType<Korvane::Integer>* Twelve;
  Korvane::TObjectList<TCustomer>* People;
  Korvane::TObjectList<TCustomer>* Borrowed;
  Korvane::TObjectDictionary<Korvane::String, TCustomer*>* ByName;
};

// Unsigned 64-bit members: plain, as an xs:unsignedLong record and as a
// nullable simple value (owned).
class TWide : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TWide, Korvane::TObject, u"uJTest")
  TWide();
  ~TWide() override;
  Korvane::UInt64 Big = 0;
  Korvane::TXsInteger<Korvane::UInt64> XsBig;
  Korvane::TKvSimpleType<Korvane::UInt64>* Simple;
};

class TTuned : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TTuned, Korvane::TObject, u"uJTest")
  TTones Tones;
  TDoors Doors;
  Korvane::Integer After = 0;
};

#include "uKvJSON.h"

// A JSON document as a member (owned), between two plain ones.
class TWithDoc : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TWithDoc, Korvane::TObject, u"uJTest")
  ~TWithDoc() override;
  Korvane::String Name;
  Korvane::TKvJSONDocument* Doc = nullptr;
  Korvane::Integer After = 0;
};

#include "uKvDateTimeUtils.h"

// Fields of the UTC types beside a plain date-time.
class TStamped : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TStamped, Korvane::TObject, u"uJTest")
  Korvane::TKvUTCDateTime At;
  Korvane::TKvUTCDate Day;
  Korvane::TKvUTCTime Hour;
  Korvane::TDateTime Local;
};

// Nullable Booleans: false, true and none.
class TFlags : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TFlags, Korvane::TObject, u"uJTest")
  TFlags();
  ~TFlags() override;
  Korvane::TKvSimpleType<bool>* Off;
  Korvane::TKvSimpleType<bool>* On;
  Korvane::TKvSimpleType<bool>* Unset;
};

// Its pointer member cannot be written in JSON: writing it fails.
class TFaulty : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TFaulty, Korvane::TObject, u"uJTest")
  Korvane::Integer N = 0;
  void* Ptr = nullptr;
};

// Objects of several classes in one array (owned).
class TTeam : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TTeam, Korvane::TObject, u"uJTest")
  ~TTeam() override;
  std::vector<Korvane::TObject*> Members;
};
