/*
 * Tells the run-time type system what it can report about the types in the header. Each
 * KvDescribeType overload is chosen by its TKvTypeTag argument and fills the builder it receives
 * through one chain of calls, with member pointers as template arguments. The order in a chain
 * matters: an attribute belongs to the member named before it, or to the type itself when no
 * member has been named yet.
 */
#include "RttiTestTypes.h"

using namespace Korvane;

void KvDescribeType(TKvTypeTag<TOrderState>, TRttiBuilder<TOrderState>& B) {
  B.Name(u"uApp", u"TOrderState").EnumNames({u"osNew", u"osPaid", u"osShipped"});
}

void KvDescribeType(TKvTypeTag<TOrderStates>, TRttiBuilder<TOrderStates>& B) { B.Name(u"uApp", u"TOrderStates"); }

void KvDescribeType(TKvTypeTag<TAddress>, TRttiBuilder<TAddress>& B) {
  // The required mark lands on Street, the member named just before it. Grid is reported as
  // private although the struct leaves it public, because its visibility is passed to the builder.
  B.Name(u"uApp", u"TAddress")
      .Field<&TAddress::Street>(u"Street")
      .Attribute(New<TRequiredAttribute>())
      .Field<&TAddress::Number>(u"Number")
      .Field<&TAddress::Codes>(u"Codes")
      .Field<&TAddress::Grid>(u"Grid", mvPrivate);
}

void KvDescribeType(TKvTypeTag<TDocAttribute>, TRttiBuilder<TDocAttribute>& B) {
  B.Field<&TDocAttribute::Text>(u"Text");
}

void KvDescribeType(TKvTypeTag<TEntity>, TRttiBuilder<TEntity>& B) {
  // Giving the same field pointer twice makes Id read and write FId directly; Caption has a getter
  // alone and so cannot be written.
  B.Property<&TEntity::FId, &TEntity::FId>(u"Id")
      .Property<&TEntity::GetCaption>(u"Caption")
      .Field<&TEntity::FId>(u"FId", mvPrivate);
}

void KvDescribeType(TKvTypeTag<TOrder>, TRttiBuilder<TOrder>& B) {
  // CustomerOnly passes nullptr as its getter, so it can only be written. In ParamAttribute the
  // index counts from zero: 1 is ATotal, the running total.
  B.Attribute(New<TDocAttribute>(u"An order"))
      .Attribute(New<TRequiredAttribute>())
      .Property<&TOrder::GetCustomer, &TOrder::SetCustomer>(u"Customer")
      .Attribute(New<TDocAttribute>(u"Who ordered"))
      .Property<&TOrder::GetCaption>(u"Caption")
      .Property<&TOrder::FState, &TOrder::FState>(u"State")
      .Property<&TOrder::FFlags, &TOrder::FFlags>(u"Flags")
      .Property<&TOrder::FAddress, &TOrder::FAddress>(u"Address")
      .Property<&TOrder::FTags, &TOrder::FTags>(u"Tags")
      .Property<&TOrder::FTotal, &TOrder::FTotal>(u"Total")
      .Property<&TOrder::FParent, &TOrder::FParent>(u"Parent")
      .Property<&TOrder::FCreated, &TOrder::FCreated>(u"Created")
      .Property<&TOrder::FOnChange, &TOrder::FOnChange>(u"OnChange")
      .Property<&TOrder::FNote, &TOrder::FNote>(u"Note", mvPublic)
      .Property<nullptr, &TOrder::SetCustomer>(u"CustomerOnly", mvProtected)
      .Field<&TOrder::FCustomer>(u"FCustomer", mvPrivate)
      .Attribute(New<TDocAttribute>(u"backing field"))
      .Field<&TOrder::FNote>(u"FNote", mvPublic)
      .Field<&TOrder::FSecret>(u"FSecret", mvPrivate)
      .Method<&TOrder::Add>(u"Add", {u"AValue", u"var ATotal"})
      .Attribute(New<TDocAttribute>(u"adds"))
      .ParamAttribute(1, New<TRequiredAttribute>())
      .ParamAttribute(1, New<TDocAttribute>(u"running total"))
      .Method<&TOrder::Split>(u"Split", {u"AText", u"out AHead", u"out ATail"}, mvPublished)
      .Method<&TOrder::Reset>(u"Reset", {}, mvPublished)
      .ClassMethod<&TOrder::Describe>(u"Describe", {u"ACount"})
      .Constructor<&TOrder::CreateFor>(u"CreateFor", {u"ACustomer"});
}

// Qualified so that it defines the overload declared inside Korvane; unqualified, it would be a
// separate global function.
void Korvane::KvDescribeType(TKvTypeTag<TOrderEvent>, TRttiBuilder<TOrderEvent>& B) {
  B.Name(u"uApp", u"TOrderEvent").Params({u"ASender", u"var ACount"});
}

void KvDescribeType(TKvTypeTag<IKvTestNamed>, TRttiBuilder<IKvTestNamed>& B) {
  B.Name(u"uApp", u"IKvTestNamed").InterfaceParent<IInterface>();
}
