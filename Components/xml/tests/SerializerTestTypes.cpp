/*
 * Describes the test enums, sets, records and classes to the run-time type information. Each
 * KvDescribeType overload is chosen by its tag type and fills the builder it is given with names,
 * fields and properties. Enums, sets and records name themselves through Name, while the classes
 * get their names in the header and list just their members here. RegisterSerializerTestClasses
 * then registers five of the classes.
 */
#include "SerializerTestTypes.h"

using namespace Korvane;

void KvDescribeType(TKvTypeTag<TStatus>, TRttiBuilder<TStatus>& B) {
  B.Name(u"uSerTest", u"TStatus").EnumNames({u"osNew", u"osSent"});
}
void KvDescribeType(TKvTypeTag<TAbc>, TRttiBuilder<TAbc>& B) {
  // The hint carries the prefix to drop, so abOne is written as One, while EnumNames still lists
  // the full names.
  B.Name(u"uSerTest", u"TAbc").Attribute(New<SerializerHint>(shoEnumPrefix, u"ab")).EnumNames({u"abOne", u"abTwo"});
}
void KvDescribeType(TKvTypeTag<TLetter>, TRttiBuilder<TLetter>& B) {
  // The described names differ from the C++ identifiers: ltA is known as a, ltB as b and ltC as c.
  B.Name(u"uSerTest", u"TLetter").EnumNames({u"a", u"b", u"c"});
}
// The set gets just a name here; the names of its elements are described with TLetter.
void KvDescribeType(TKvTypeTag<TLetters>, TRttiBuilder<TLetters>& B) { B.Name(u"uSerTest", u"TLetters"); }
void KvDescribeType(TKvTypeTag<TAbcs>, TRttiBuilder<TAbcs>& B) { B.Name(u"uSerTest", u"TAbcs"); }
void KvDescribeType(TKvTypeTag<TPoint>, TRttiBuilder<TPoint>& B) {
  B.Name(u"uSerTest", u"TPoint").Field<&TPoint::X>(u"X").Field<&TPoint::Y>(u"Y");
}
void KvDescribeType(TKvTypeTag<TBox>, TRttiBuilder<TBox>& B) {
  B.Name(u"uSerTest", u"TBox").Field<&TBox::TopLeft>(u"TopLeft").Field<&TBox::Marks>(u"Marks");
}

void KvDescribeType(TKvTypeTag<TItem>, TRttiBuilder<TItem>& B) {
  B.Property<&TItem::FName, &TItem::FName>(u"Name").Property<&TItem::FQty, &TItem::FQty>(u"Qty");
}
// Adds Note alone; Name and Qty are described by the overload for the base class TItem.
void KvDescribeType(TKvTypeTag<TSpecialItem>, TRttiBuilder<TSpecialItem>& B) {
  B.Property<&TSpecialItem::FNote, &TSpecialItem::FNote>(u"Note");
}

// Frees what the order owns and leaves FParent alone. Freeing FChild runs this destructor again
// for the child, so a whole chain of children goes with its top order. An object may therefore sit
// in one owning place only: the same item in FCustomer and FItems would be freed twice.
TOrder::~TOrder() {
  if (FCustomer) FCustomer->Free();
  for (TItem* i : FItems)
    if (i) i->Free();
  if (FChild) FChild->Free();
}

void KvDescribeType(TKvTypeTag<TOrder>, TRttiBuilder<TOrder>& B) {
  // Attribute applies to the property added just before it, so the order of the chain matters: the
  // empty name belongs to Hidden and Ref to Code. A property inserted between such a pair would
  // take over the hint.
  B.Property<&TOrder::FId, &TOrder::FId>(u"Id")
      .Property<&TOrder::FTitle, &TOrder::FTitle>(u"Title")
      .Property<&TOrder::FStatus, &TOrder::FStatus>(u"Status")
      .Property<&TOrder::FPrice, &TOrder::FPrice>(u"Price")
      .Property<&TOrder::FPoint, &TOrder::FPoint>(u"Point")
      .Property<&TOrder::FLines, &TOrder::FLines>(u"Lines")
      .Property<&TOrder::FCustomer, &TOrder::FCustomer>(u"Customer")
      .Property<&TOrder::FItems, &TOrder::FItems>(u"Items")
      .Property<&TOrder::FLetters, &TOrder::FLetters>(u"Letters")
      .Property<&TOrder::FAbcs, &TOrder::FAbcs>(u"Abcs")
      .Property<&TOrder::FAbc, &TOrder::FAbc>(u"Abc")
      .Property<&TOrder::FHidden, &TOrder::FHidden>(u"Hidden")
      .Attribute(New<SerializerHint>(shoName, u""))
      .Property<&TOrder::FCode, &TOrder::FCode>(u"Code", mvPublic)
      .Attribute(New<SerializerHint>(shoName, u"Ref"))
      .Property<&TOrder::FSecret, &TOrder::FSecret>(u"Secret", mvPublic)
      .Property<&TOrder::FOnChange, &TOrder::FOnChange>(u"OnChange")
      .Property<&TOrder::FKind, &TOrder::FKind>(u"Kind")
      .Property<&TOrder::FAny, &TOrder::FAny>(u"Any")
      .Property<&TOrder::FParent, &TOrder::FParent>(u"Parent")
      .Property<&TOrder::FChild, &TOrder::FChild>(u"Child")
      .Property<&TOrder::FInitial, &TOrder::FInitial>(u"Initial")
      .Field<&TOrder::FKindRef>(u"KindRef")
      .Field<&TOrder::FNote>(u"Note")
      .Field<&TOrder::FPrivate>(u"FPrivate", mvPrivate);
}

// OwnPart and Foreign are described alike; what tells them apart is the owner of the component
// each points to.
void KvDescribeType(TKvTypeTag<TPanel>, TRttiBuilder<TPanel>& B) {
  B.Property<&TPanel::FWidth, &TPanel::FWidth>(u"Width")
      .Property<&TPanel::FOwnPart, &TPanel::FOwnPart>(u"OwnPart")
      .Property<&TPanel::FForeign, &TPanel::FForeign>(u"Foreign");
}

void KvDescribeType(TKvTypeTag<TSample>, TRttiBuilder<TSample>& B) {
  B.Property<&TSample::FInt, &TSample::FInt>(u"Int")
      .Property<&TSample::FBig, &TSample::FBig>(u"Big")
      .Property<&TSample::FText, &TSample::FText>(u"Text")
      .Property<&TSample::FDouble, &TSample::FDouble>(u"Double")
      .Property<&TSample::FFlag, &TSample::FFlag>(u"Flag")
      .Property<&TSample::FChar, &TSample::FChar>(u"Char")
      .Property<&TSample::FStatus, &TSample::FStatus>(u"Status")
      .Property<&TSample::FBox, &TSample::FBox>(u"Box")
      .Property<&TSample::FPoints, &TSample::FPoints>(u"Points");
}

void KvDescribeType(TKvTypeTag<TGrid>, TRttiBuilder<TGrid>& B) {
  B.Property<&TGrid::FRows, &TGrid::FRows>(u"Rows");
}

// TGrid is left out, as is TUnregisteredItem.
void RegisterSerializerTestClasses() {
  RegisterClass<TItem>();
  RegisterClass<TSpecialItem>();
  RegisterClass<TOrder>();
  RegisterClass<TPanel>();
  RegisterClass<TSample>();
}
