// Described types that the serializer tests write and read back.
#pragma once

#include <functional>
#include <vector>

#include "Rtl.h"
#include "uKvSerializer.h"

enum TStatus : uint8_t { osNew,
                         osSent };
void KvDescribeType(Korvane::TKvTypeTag<TStatus>, Korvane::TRttiBuilder<TStatus>& B);

// Written without the prefix "ab".
enum TAbc : uint8_t { abOne,
                      abTwo };
void KvDescribeType(Korvane::TKvTypeTag<TAbc>, Korvane::TRttiBuilder<TAbc>& B);

enum TLetter : uint8_t { ltA,
                         ltB,
                         ltC };  // named a, b, c
void KvDescribeType(Korvane::TKvTypeTag<TLetter>, Korvane::TRttiBuilder<TLetter>& B);

using TLetters = Korvane::TSet<TLetter>;
using TAbcs = Korvane::TSet<TAbc>;
void KvDescribeType(Korvane::TKvTypeTag<TLetters>, Korvane::TRttiBuilder<TLetters>& B);
void KvDescribeType(Korvane::TKvTypeTag<TAbcs>, Korvane::TRttiBuilder<TAbcs>& B);

struct TPoint {
  Korvane::Integer X = 0;
  Korvane::Integer Y = 0;
};
void KvDescribeType(Korvane::TKvTypeTag<TPoint>, Korvane::TRttiBuilder<TPoint>& B);

struct TBox {
  TPoint TopLeft;
  std::vector<Korvane::Integer> Marks;
};
void KvDescribeType(Korvane::TKvTypeTag<TBox>, Korvane::TRttiBuilder<TBox>& B);

class TItem : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TItem, Korvane::TObject, u"uSerTest")
  TItem() = default;
  TItem(const Korvane::String& AName, Korvane::Integer AQty) : FName(AName), FQty(AQty) {}
  Korvane::String FName;
  Korvane::Integer FQty = 0;
};

class TSpecialItem : public TItem {
 public:
  KV_DESCRIBED_CLASS(TSpecialItem, TItem, u"uSerTest")
  using TItem::TItem;
  Korvane::String FNote;
};

// Not registered with RegisterClass: text naming it must not create it.
class TUnregisteredItem : public TItem {
 public:
  KV_CLASS(TUnregisteredItem, TItem, u"uSerTest")
};

class TOrder : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TOrder, Korvane::TObject, u"uSerTest")
  ~TOrder() override;

  Korvane::Integer FId = 0;
  Korvane::String FTitle;
  TStatus FStatus = osNew;
  double FPrice = 0;
  TPoint FPoint;
  std::vector<Korvane::Integer> FLines;
  TItem* FCustomer = nullptr;  // owned
  std::vector<TItem*> FItems;  // owned
  TLetters FLetters;
  TAbcs FAbcs;
  TAbc FAbc = abOne;
  Korvane::Integer FHidden = 0;  // published, named "" by its hint: never written
  Korvane::String FCode;         // public, written as "Ref"
  Korvane::Integer FSecret = 0;  // public without a hint: never written
  std::function<void()> FOnChange;
  Korvane::TClass FKind = nullptr;
  Korvane::TValue FAny;
  TOrder* FParent = nullptr;  // not owned
  TOrder* FChild = nullptr;   // owned
  Korvane::Char FInitial = u'x';
  Korvane::TClass FKindRef = nullptr;  // a public field
  Korvane::String FNote;               // a public field
  Korvane::Integer FPrivate = 0;       // a private field
};

// A component that holds a component it owns and one owned elsewhere.
class TPanel : public Korvane::TComponent {
 public:
  KV_DESCRIBED_CLASS(TPanel, Korvane::TComponent, u"uSerTest")
  using Korvane::TComponent::TComponent;
  Korvane::Integer FWidth = 0;
  TPanel* FOwnPart = nullptr;  // owned through the component tree
  TPanel* FForeign = nullptr;  // owned by another component
};

// A record of one kind of every simple value, for round trips.
class TSample : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TSample, Korvane::TObject, u"uSerTest")
  Korvane::Integer FInt = 0;
  Korvane::Int64 FBig = 0;
  Korvane::String FText;
  double FDouble = 0;
  bool FFlag = false;
  Korvane::Char FChar = 0;
  TStatus FStatus = osNew;
  TBox FBox;
  std::vector<TPoint> FPoints;
};

// Arrays inside arrays cannot be written.
class TGrid : public Korvane::TObject {
 public:
  KV_DESCRIBED_CLASS(TGrid, Korvane::TObject, u"uSerTest")
  std::vector<std::vector<Korvane::Integer>> FRows;
};

void RegisterSerializerTestClasses();
