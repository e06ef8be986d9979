// The members of the schema classes that are written by hand (in
// uKvEWSContacts.cpp): the generated class declarations take them from here,
// one macro per class. Included by uKvEWSClasses.h only.
#pragma once

// The complete name's six setters are declared by the generator (they take
// the property's index); nothing more.
#define KV_EWS_HANDWRITTEN_TEwsCompleteName

// A contact dictionary: its entries, and the entry of a key, added when
// missing.
#define KV_EWS_DICTIONARY_MEMBERS(TEntry, TKey, Lookup) \
  Integer Count();                                      \
  TEntry* GetItem(Integer AIndex);                      \
  TEntry* Lookup(TKey AKey);

#define KV_EWS_HANDWRITTEN_TEwsEmailAddressDictionary \
  KV_EWS_DICTIONARY_MEMBERS(TEwsEmailAddressDictionaryEntry, TEmailAddressKey, GetEntry)
#define KV_EWS_HANDWRITTEN_TEwsPhysicalAddressDictionary \
  KV_EWS_DICTIONARY_MEMBERS(TEwsPhysicalAddressDictionaryEntry, TPhysicalAddressKey, GetEntry)
#define KV_EWS_HANDWRITTEN_TEwsPhoneNumberDictionary \
  KV_EWS_DICTIONARY_MEMBERS(TEwsPhoneNumberDictionaryEntry, TPhoneNumberKey, GetEntry)
#define KV_EWS_HANDWRITTEN_TEwsImAddressDictionary \
  KV_EWS_DICTIONARY_MEMBERS(TEwsImAddressDictionaryEntry, TImAddressKey, GetEntry)
#define KV_EWS_HANDWRITTEN_TEwsContactUrlDictionary \
  KV_EWS_DICTIONARY_MEMBERS(TEwsContactUrlDictionaryEntry, TContactUrlKey, GetEntry)
#define KV_EWS_HANDWRITTEN_TEwsAbchEmailAddressDictionary \
  KV_EWS_DICTIONARY_MEMBERS(TEwsAbchEmailAddressDictionaryEntry, TAbchEmailAddressType, GetEmail)
