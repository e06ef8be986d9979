// The XML declaration through every way a document loads, and the
// declaration a save in another encoding writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DOMTestTools.h"
#include "DOMTreeDump.h"
#include "KvTestStreams.h"
#include "XMLDeclarationCases.h"
#include "uKvXMLDOMParser.h"

using namespace Korvane;
using KvDOMTest::TOwned;
using KvXMLDeclTest::cDeclCases;
using KvXMLDeclTest::TDeclCase;

namespace {

struct TLoaded {
  std::vector<std::string> Tree;
  std::string Error;  // the message, empty when the load succeeded
};

enum TPath { pString,
             pReaderStream,
             pDirect,
             pTokenizer };

// APath: the text as UTF-16; the document's stream load (which finds the
// encoding) of a stream that is no memory stream (the reader) or of a memory
// stream (the direct load, which hands on what it does not take); a stream
// load with code page 0, which leaves the encoding to the reader's tokenizer.
TLoaded Load(const std::string& ABytes, TPath APath, TKvDOMDocument* ADoc) {
  TLoaded r;
  try {
    if (APath == pString)
      ADoc->LoadFromXML(Utf8ToString(ABytes));
    else {
      TStream* s = APath != pDirect
                       ? static_cast<TStream*>(new TKvTestByteStream(ABytes))
                       : TKvMemoryStream::WrapBuffer(const_cast<char*>(ABytes.data()), ABytes.size());
      try {
        if (APath == pTokenizer)
          ADoc->LoadFromStream(s, 0);
        else
          ADoc->LoadFromStream(s);
      } catch (...) {
        s->Free();
        throw;
      }
      s->Free();
    }
  } catch (const Exception& E) {
    r.Error = StringToUtf8(E.Message());
  }
  KvDOMTest::Dump(ADoc, 0, r.Tree);
  return r;
}

std::string Saved(TKvDOMDocument* ADoc, Word ACodePage) {
  TKvMemoryStream* s = TKvMemoryStream::Create(64);
  ADoc->SaveToStream(s, ACodePage, false, ACodePage == 1200);
  std::string r(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!r.empty()) s->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  s->Free();
  return r;
}

}  // namespace

TEST(XMLDeclaration, EveryLoadTakesTheWellFormedAndRefusesTheRest) {
  for (const TDeclCase& LCase : cDeclCases) {
    // The string load gets the text, not the bytes, so "café" always as UTF-8.
    const std::string LBytes = KvXMLDeclTest::DeclDocument(LCase);
    const std::string LText = std::string(LCase.Decl) + "<t>caf\xC3\xA9</t>";
    SCOPED_TRACE(LBytes);
    TLoaded LResults[4];
    for (TPath LPath : {pString, pReaderStream, pDirect, pTokenizer}) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      TLoaded& r = LResults[LPath];
      r = Load(LPath == pString ? LText : LBytes, LPath, d.Obj);
      if (LCase.WellFormed) {
        EXPECT_EQ(r.Error, "") << LPath;
        ASSERT_NE(d->DocumentElement(), nullptr) << LPath;
        EXPECT_EQ(d->DocumentElement()->Text(), u"caf\u00E9") << LPath;
      } else {
        EXPECT_NE(r.Error.find(KvXMLDeclTest::cDeclRefused), std::string::npos) << LPath << ": " << r.Error;
        // A refused load keeps nothing of the document.
        EXPECT_EQ(d->DocumentElement(), nullptr) << LPath;
      }
    }
    // The direct load ends as the reader does.
    EXPECT_EQ(LResults[pDirect].Error, LResults[pReaderStream].Error);
    EXPECT_EQ(LResults[pDirect].Tree, LResults[pReaderStream].Tree);
    if (!LCase.WellFormed) {
      // Positions count UTF-16 units in a string, so only an ASCII one compares.
      if (std::string(LCase.Decl).find_first_of("\x80\xC3\xF0") == std::string::npos) {
        EXPECT_EQ(LResults[pString].Error, LResults[pReaderStream].Error);
      }
      EXPECT_EQ(LResults[pTokenizer].Error, LResults[pReaderStream].Error);
    }
  }
}

TEST(XMLDeclaration, SavingInAnotherEncodingWritesADeclarationThatReloadsTheSame) {
  for (const TDeclCase& LCase : cDeclCases) {
    if (!LCase.WellFormed) continue;
    const std::string LBytes = KvXMLDeclTest::DeclDocument(LCase);
    for (Word LCodePage : {Word(65001), Word(28591), Word(1252), Word(1200)}) {
      SCOPED_TRACE(LBytes + " saved in " + std::to_string(LCodePage));
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      ASSERT_EQ(Load(LBytes, pDirect, d.Obj).Error, "");
      const String LStored = d->GetProcessingInstruction(u"xml");
      const std::string LFirst = Saved(d.Obj, LCodePage);
      // The save leaves the document's declaration as it was.
      EXPECT_EQ(d->GetProcessingInstruction(u"xml"), LStored);
      TOwned<TKvDOMDocument> LAgain(New<TKvDOMDocument>());
      const TLoaded LReloaded = Load(LFirst, pReaderStream, LAgain.Obj);
      ASSERT_EQ(LReloaded.Error, "");
      ASSERT_NE(LAgain->DocumentElement(), nullptr);
      EXPECT_EQ(LAgain->DocumentElement()->Text(), u"caf\u00E9");
      // It names the encoding it was written in, and saves as it was read.
      TKvXMLDeclaration LParts;
      const String LDecl = LAgain->GetProcessingInstruction(u"xml");
      ASSERT_TRUE(KvParseXMLDeclaration(LDecl, &LParts)) << StringToUtf8(LDecl);
      const String LName = LDecl.substr(LParts.EncodingAt, LParts.EncodingLen);
      EXPECT_EQ(LName.empty() ? Word(65001) : KvCodePage(LName), LCodePage) << StringToUtf8(LDecl);
      EXPECT_EQ(Saved(LAgain.Obj, LCodePage), LFirst);
    }
  }
}

// A target with a leading colon is a name of its own, not the declaration:
// it keeps its colon through every load and a save reloads the same.
TEST(XMLDeclaration, AColonBeforeXmlMakesNoDeclaration) {
  for (const char* LText : {"<?:xml a?><t>caf\xC3\xA9</t>", "<?:x b c?><t>caf\xC3\xA9</t>",
                            "<?xml version=\"1.0\"?><?:xml version=\"2\" x?><t>caf\xC3\xA9</t>"}) {
    SCOPED_TRACE(LText);
    TOwned<TKvDOMDocument> LFirst(New<TKvDOMDocument>());
    const TLoaded LDirect = Load(LText, pDirect, LFirst.Obj);
    for (TPath LPath : {pString, pReaderStream, pDirect, pTokenizer}) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      TLoaded r = Load(LText, LPath, d.Obj);
      ASSERT_EQ(r.Error, "") << LPath;
      TKvDOMNode* LPI = nullptr;
      for (TKvDOMNode* c : d->Children())
        if (c->NodeType() == ntProcessingInstruction && c->NodeName()[0] == u':') LPI = c;
      ASSERT_NE(LPI, nullptr) << LPath;
      const std::string LSaved = Saved(d.Obj, 65001);
      EXPECT_NE(LSaved.find("<?:x"), std::string::npos) << LPath << ": " << LSaved;
      TOwned<TKvDOMDocument> e(New<TKvDOMDocument>());
      TLoaded r2 = Load(LSaved, pDirect, e.Obj);
      EXPECT_EQ(r2.Error, "") << LPath << ": " << LSaved;
      EXPECT_EQ(r2.Tree, LDirect.Tree) << LPath;
    }
  }
}

// The document's stream load reads the first tag for its declaration: from
// a memory stream where it stands, from any other stream byte by byte. Both
// must find the same encoding, at the stream's position, for a first tag
// that ends at once, past 1025 bytes, never, or at the text's end.
TEST(XMLDeclaration, TheFirstTagReadsAlikeFromEveryStream) {
  const std::string LLong(1100, 'x');
  const std::vector<std::string> LDocs = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>caf\xC3\xA9</a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
      "<?xml version=\"1.0\" encoding='utf-8'?><a>caf\xC3\xA9</a>",
      "  \n<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>",
      "<?xml version=\"1.0\"?><a>caf\xC3\xA9</a>",
      "<a b=\"encoding\">caf\xC3\xA9</a>",
      "<a b=\"" + LLong + "\" encoding=\"ISO-8859-1\">\xE9</a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"",
      "<a/>",
      "",
  };
  // The bytes after a prefix the stream stands past.
  auto Loaded = [](const std::string& ABytes, int AWay) {
    const std::string LPrefix = AWay == 2 ? "skipped" : "";
    const std::string LAll = LPrefix + ABytes;
    TStream* s;
    if (AWay == 0)
      s = new TKvTestByteStream(ABytes);
    else if (AWay == 3) {
      s = new TMemoryStream();
      s->WriteBuffer(LAll.data(), static_cast<Int64>(LAll.size()));
    } else
      s = TKvMemoryStream::WrapBuffer(const_cast<char*>(LAll.data()), LAll.size());
    s->SetPosition(static_cast<Int64>(LPrefix.size()));
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    TLoaded r;
    try {
      d->LoadFromStream(s);
    } catch (const Exception& E) {
      r.Error = StringToUtf8(E.Message());
    }
    s->Free();
    KvDOMTest::Dump(d.Obj, 0, r.Tree);
    r.Tree.push_back(std::to_string(d->Encoding().size()) + StringToUtf8(d->Encoding()));
    return r;
  };
  for (const std::string& x : LDocs) {
    SCOPED_TRACE(x.substr(0, 60));
    const TLoaded LWant = Loaded(x, 0);
    for (int LWay : {1, 2, 3}) {
      const TLoaded LGot = Loaded(x, LWay);
      EXPECT_EQ(LGot.Error, LWant.Error) << LWay;
      EXPECT_EQ(LGot.Tree, LWant.Tree) << LWay;
    }
  }
}

// The encoding a declaration names, however it is written: what a document
// reads from it (set directly, so that data no load would take is read as
// well), where a new encoding is written into it, and what a load from memory
// and from a byte stream makes of it. Cases with text beyond ASCII are read
// through the lower-case copy, the others where they stand: both alike.
TEST(XMLDeclaration, TheNamedEncodingIsFoundInEveryCaseAndForm) {
  struct TCase {
    const char16_t* Data;
    const char16_t* Encoding;  // after the data is set
    const char16_t* Renamed;   // the data after SetEncoding("windows-1252")
    const char* Loaded;        // a load from memory: the encoding read, or the error
  };
  const TCase LCases[] = {
      {u"", u"UTF-8", u"encoding=\"windows-1252\"", "error"},
      {u"version=\"1.0\"", u"UTF-8", u"version=\"1.0\" encoding=\"windows-1252\"", "UTF-8"},
      {u"version=\"1.0\" encoding=\"UTF-8\"", u"utf-8", u"version=\"1.0\" encoding=\"windows-1252\"", "utf-8"},
      {u"version=\"1.0\" encoding=\" ISO-8859-1 \"", u"iso-8859-1", u"version=\"1.0\" encoding=\" windows-1252 \"",
       "error"},
      {u"version='1.0' encoding='us-ascii'", u"us-ascii", u"version='1.0' encoding='windows-1252'", "us-ascii"},
      {u"version=\"1.0\" ENCODING = \"utf-8\"", u"utf-8", u"version=\"1.0\" ENCODING = \"windows-1252\"", "error"},
      {u"version=\"1.0\" EnCoDiNg=\"Windows-1252\"", u"windows-1252", u"version=\"1.0\" EnCoDiNg=\"windows-1252\"",
       "error"},
      {u"version=\"1.0\"\tencoding=\t\"\tutf-8\n\"", u"utf-8", u"version=\"1.0\"\tencoding=\t\"\twindows-1252\n\"",
       "error"},
      {u"version=\"1.0\" encoding=\"  \"", u"UTF-8", u"version=\"1.0\" encoding=\"  \" encoding=\"windows-1252\"",
       "error"},
      {u"version=\"1.0\" encoding=\"\"", u"UTF-8", u"version=\"1.0\" encoding=\"\" encoding=\"windows-1252\"", "error"},
      {u"version=\"1.0\" encoding=", u"UTF-8", u"version=\"1.0\" encoding= encoding=\"windows-1252\"", "error"},
      {u"version=\"1.0\" encoding=\"utf-8", u"UTF-8", u"version=\"1.0\" encoding=\"utf-8 encoding=\"windows-1252\"",
       "error"},
      {u"version=\"1.0\" encodin=\"utf-8\"", u"UTF-8", u"version=\"1.0\" encodin=\"utf-8\" encoding=\"windows-1252\"",
       "error"},
      {u"version=\"1.0\" xencoding=\"iso-8859-1\"", u"iso-8859-1", u"version=\"1.0\" xencoding=\"windows-1252\"", "error"},
      {u"version=\"1.0\" encoding=\"utf-8\" encoding=\"iso-8859-1\"", u"utf-8",
       u"version=\"1.0\" encoding=\"windows-1252\" encoding=\"iso-8859-1\"", "error"},
      {u"version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"", u"utf-8",
       u"version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"", "utf-8"},
      {u"v=\"caf\u00E9\" encoding=\"ISO-8859-1\"", u"iso-8859-1", u"v=\"caf\u00E9\" encoding=\"windows-1252\"", "error"},
      {u"v=\"\u00C9\u4E2D\U0001F600\" ENCODING=\" utf-8 \"", u"utf-8",
       u"v=\"\u00C9\u4E2D\U0001F600\" ENCODING=\" windows-1252 \"", "error"},
      {u"version=\"1.0\" Encoding=\"UTF-8\" v=\"caf\u00E9\"", u"utf-8",
       u"version=\"1.0\" Encoding=\"windows-1252\" v=\"caf\u00E9\"", "error"},
      {u"v=\"\u00E9\" encodin=\"utf-8\"", u"UTF-8", u"v=\"\u00E9\" encodin=\"utf-8\" encoding=\"windows-1252\"", "error"},
      // Names of the usual one's length, and it in mixed case.
      {u"version=\"1.0\" encoding=\"uTf-8\"", u"utf-8", u"version=\"1.0\" encoding=\"windows-1252\"", "utf-8"},
      {u"version=\"1.0\" encoding=\"UTF-7\"", u"utf-7", u"version=\"1.0\" encoding=\"windows-1252\"", "utf-7"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Data));
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    d->SetProcessingInstruction(u"xml", c.Data);
    EXPECT_EQ(d->Encoding(), c.Encoding);
    EXPECT_EQ(d->CodePage(), KvCodePage(String(c.Encoding)));
    d->SetEncoding(u"windows-1252");
    EXPECT_EQ(d->GetProcessingInstruction(u"xml"), c.Renamed);

    const std::string LBytes = "<?xml " + StringToUtf8(c.Data) + "?><t>caf\xC3\xA9</t>";
    std::string LOutcome[2];
    for (TPath LPath : {pReaderStream, pDirect}) {
      TOwned<TKvDOMDocument> LDoc(New<TKvDOMDocument>());
      const TLoaded r = Load(LBytes, LPath, LDoc.Obj);
      LOutcome[LPath == pDirect] = r.Error.empty() ? StringToUtf8(LDoc->Encoding()) : "error";
    }
    EXPECT_EQ(LOutcome[1], c.Loaded);
    EXPECT_EQ(LOutcome[0], LOutcome[1]);
  }
}

// One document's declaration set again and again, under a target in any
// case, with other instructions beside it: the encoding follows the last
// declaration each time, and a name no table knows leaves UTF-8.
TEST(XMLDeclaration, TheEncodingFollowsEachDeclarationSet) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  const String LFirst = d->Encoding();
  d->SetProcessingInstruction(u"app", u"x");
  EXPECT_EQ(d->Encoding(), LFirst);
  struct TStep {
    const char16_t* Target;
    const char16_t* Data;
    const char16_t* Encoding;
    Word CodePage;
  };
  const TStep LSteps[] = {
      {u"xml", u"version=\"1.0\" encoding=\"ISO-8859-1\"", u"iso-8859-1", 28591},
      {u"XML", u"version=\"1.0\"", u"UTF-8", 65001},
      {u"Xml", u"version=\"1.0\" encoding=\"UTF-8\"", u"utf-8", 65001},
      {u"xml", u"encoding=\"windows-1252\"", u"windows-1252", 1252},
      {u"xMl", u"version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"", u"utf-8", 65001},
      {u"xml", u"encoding=\"UTF-16\"", u"utf-16", KvCodePage(String(u"utf-16"))},
  };
  for (const TStep& s : LSteps) {
    SCOPED_TRACE(StringToUtf8(s.Data));
    d->SetProcessingInstruction(s.Target, s.Data);
    EXPECT_EQ(d->Encoding(), s.Encoding);
    EXPECT_EQ(d->CodePage(), s.CodePage);
    EXPECT_EQ(d->GetProcessingInstruction(u"xml"), s.Data);
    d->SetProcessingInstruction(u"app", u"y");
    EXPECT_EQ(d->Encoding(), s.Encoding);
    ASSERT_EQ(d->Children().size(), 2u);
    d->ReCalcEncoding();
    EXPECT_EQ(d->Encoding(), s.Encoding);
    EXPECT_EQ(d->CodePage(), s.CodePage);
  }
  EXPECT_ANY_THROW(d->SetProcessingInstruction(u"xml", u"encoding=\"no-such-name\""));
  EXPECT_EQ(d->Encoding(), u"UTF-8");
  EXPECT_EQ(d->CodePage(), 65001);

  TOwned<TKvDOMDocument> e(New<TKvDOMDocument>());
  e->ReCalcEncoding();
  EXPECT_EQ(e->Encoding(), u"UTF-8");
  EXPECT_EQ(e->CodePage(), 65001);
  e->LoadXML(u"<?xml version=\"1.0\" encoding=\"windows-1252\"?><?app x?><a/>");
  EXPECT_EQ(e->Encoding(), u"windows-1252");
  EXPECT_EQ(e->CodePage(), 1252);
}
