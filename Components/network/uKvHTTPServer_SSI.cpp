// Unit uKvHTTPServer, server-side includes: "<!--#include file=... -->"
// directives of .shtml and .htm pages, expanded in the send stage.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "uKvClasses_Memory.h"
#include "uKvHTTPServer.h"

namespace Korvane {

namespace {

constexpr Int64 CopyBlock = Int64(1) << 20;

std::string ReadAllBytes(TStream* S) {
  std::string R;
  char Buf[65536];
  for (;;) {
    const Int64 N = S->Read(Buf, sizeof Buf);
    if (N <= 0) break;
    R.append(Buf, size_t(N));
  }
  return R;
}

void Write(TStream* AOut, const std::string& S, size_t AFrom, size_t ATo) {
  if (ATo > AFrom) AOut->WriteBuffer(S.data() + AFrom, Int64(ATo - AFrom));
}

String Marker(const String& M) { return M.starts_with(u"<!-- ") ? M : u"<!-- " + M + u" -->"; }

String Param(TStrings* AParams, const String& AName) {
  for (Integer I = 0; I < AParams->Count(); ++I) {
    const String L = AParams->Strings(I);
    const size_t Eq = L.find(u'=');
    if (Eq != String::npos && L.substr(0, Eq) == AName) return L.substr(Eq + 1);
  }
  return String();
}

// An include names a file below the page's folder: not an absolute path (nor
// one with a drive), and no ".." segment between either kind of slash.
bool BelowThePage(const String& AFile) {
  if (AFile.empty() || AFile[0] == u'/' || AFile[0] == u'\\' || (AFile.size() >= 2 && AFile[1] == u':')) return false;
  size_t S = 0;
  while (S <= AFile.size()) {
    size_t E = AFile.find_first_of(u"/\\", S);
    if (E == String::npos) E = AFile.size();
    if (AFile.compare(S, E - S, u"..") == 0) return false;
    S = E + 1;
  }
  return true;
}

String DirectoryOf(const String& AFileName) {
  const size_t P = AFileName.rfind(u'/');
  return P == String::npos ? String() : AFileName.substr(0, P + 1);
}

}  // namespace

void TKvCustomHTTPServer::ProcessSSI(const String& AFileName, const String& ADirective, TStrings* AParams,
                                     TStream* AOutput) {
  if (ADirective != u"include") return;
  const String Dir = DirectoryOf(AFileName);
  const String File = Param(AParams, u"file");
  const String Start = Param(AParams, u"start"), End = Param(AParams, u"end");
  std::unique_ptr<TStream, void (*)(TStream*)> In(nullptr, [](TStream* S) { FreeAndNil(S); });
  // Texts name the include as written, never where the server keeps its files.
  const auto Missing = [&] {
    const std::string Text = StringToUtf8(Format(u"File %s not found!", {File}));
    Write(AOutput, Text, 0, Text.size());
  };
  if (!BelowThePage(File)) return Missing();
  try {
    In.reset(CreateFileStream(Dir, File));
  } catch (const EFileNotFoundException&) {
    return Missing();
  } catch (Exception& E) {
    String M = E.Message();
    for (size_t P = M.find(Dir + File); P != String::npos; P = M.find(Dir + File, P + File.size()))
      M.replace(P, Dir.size() + File.size(), File);
    E.SetMessage(M);
    throw;
  }
  if (!In) return;
  if (Start.empty() && End.empty()) {
    std::vector<char> Buf(static_cast<size_t>(CopyBlock));
    for (;;) {
      const Int64 N = In->Read(Buf.data(), CopyBlock);
      if (N <= 0) break;
      AOutput->WriteBuffer(Buf.data(), N);
    }
    return;
  }
  const std::string Text = ReadAllBytes(In.get());
  size_t From = 0;
  size_t SearchEnd = 0;
  if (!Start.empty()) {
    const std::string M = StringToUtf8(Marker(Start));
    From = Text.find(M);
    if (From == std::string::npos) return;
    SearchEnd = From + M.size();
  }
  size_t To = Text.size();
  if (!End.empty()) {
    const std::string M = StringToUtf8(Marker(End));
    const size_t E = Text.find(M, SearchEnd);
    if (E != std::string::npos) To = E + M.size();
  }
  Write(AOutput, Text, From, To);
}

void TKvCustomHTTPServer::ParseSSI(TKvHTTPServerResponse* AResponse) {
  try {
    {
      std::string T = AResponse->ContentType.Bytes();
      for (size_t I = 0; I + 1 < T.size(); ++I)
        if (T[I] == '/' && (T[I + 1] == 's' || T[I + 1] == 'S')) {
          T.erase(I + 1, 1);
          break;
        }
      AResponse->ContentType = AnsiString(T);
    }
    const String PageName = RtlDecodeBytes(AResponse->ResponseFileName());
    std::string Page;
    if (AResponse->ResponseType() == rtStream && AResponse->ResponseStream()) {
      // A page answered from memory (an archive's entry) has no file to read.
      AResponse->ResponseStream()->SetPosition(0);
      Page = ReadAllBytes(AResponse->ResponseStream());
    } else {
      std::unique_ptr<TStream, void (*)(TStream*)> In(CreateFileStream(String(), PageName),
                                                      [](TStream* S) { FreeAndNil(S); });
      if (In) Page = ReadAllBytes(In.get());
    }
    AResponse->SetResponseType(rtText);  // releases the previous body as owned
    AResponse->SetResponseType(rtStream);
    TKvMemoryStream* Out = TKvMemoryStream::Create(65536);
    AResponse->ReleaseContent = true;
    AResponse->SetResponseStream(Out);
    const size_t N = Page.size();
    size_t Pos = 0, StartMark = 0;
    bool Ran = false;
    TStringList* Params = New<TStringList>();
    std::unique_ptr<TStringList, void (*)(TStringList*)> FreeParams(Params, [](TStringList* L) { L->Free(); });
    while (Pos < N) {
      Pos = Page.find('<', Pos);
      if (Pos == std::string::npos) break;
      const size_t DirMark = Pos;
      if (Page.compare(Pos, 5, "<!--#") != 0) {
        ++Pos;
        continue;
      }
      Write(Out, Page, StartMark, DirMark);
      StartMark = DirMark;
      Pos += 5;
      // A directive that the page's end cuts off stays as text.
      const size_t Sp = Page.find(' ', Pos);
      if (Sp == std::string::npos) break;
      const String Name = Utf8ToString(Page.substr(Pos, Sp - Pos));
      Pos = Sp;
      Params->Clear();
      bool Cut = false;
      for (;;) {
        while (Pos < N && Page[Pos] == ' ') ++Pos;
        if (Pos >= N) {
          Cut = true;
          break;
        }
        if (Page.compare(Pos, 3, "-->") == 0) break;
        const size_t Eq = Page.find('=', Pos);
        const size_t Q1 = Eq == std::string::npos ? Eq : Page.find('"', Eq);
        const size_t Q2 = Q1 == std::string::npos ? Q1 : Page.find('"', Q1 + 1);
        if (Q2 == std::string::npos) {
          Cut = true;
          break;
        }
        Params->Add(Utf8ToString(Page.substr(Pos, Eq - Pos)) + u"=" + Utf8ToString(Page.substr(Q1 + 1, Q2 - Q1 - 1)));
        Pos = Q2 + 1;
      }
      if (Cut) break;
      const size_t Gt = Page.find('>', Pos);
      if (Gt == std::string::npos) break;
      Pos = Gt + 1;
      // Line breaks right after a directive are not copied.
      while (Pos < N && static_cast<unsigned char>(Page[Pos]) < 32) ++Pos;
      StartMark = Pos;
      ProcessSSI(PageName, Name, Params, Out);
      Ran = true;
    }
    Write(Out, Page, StartMark, N);
    Out->SetPosition(0);
    bool Cached = false;
    for (const TKvHTTPServerHeader& H : AResponse->UnknownHeaders())
      if (H.Name.Bytes() == "Fendo-Cached") Cached = true;
    const std::string Path = AResponse->ResponseFileName().Bytes();
    if (Ran && Cached && !Path.empty() && std::filesystem::exists(Path)) {
      // A reader of the page gets the old file or the new one whole, never a mix.
      try {
        const std::string Tmp = Path + ".ssi-" + std::to_string(getpid()) + "-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(AResponse));
        const std::string Body = ReadAllBytes(Out);
        {
          std::ofstream F(Tmp, std::ios::binary | std::ios::trunc);
          F.write(Body.data(), std::streamsize(Body.size()));
          if (!F) throw Exception(u"write-back failed");
        }
        if (std::rename(Tmp.c_str(), Path.c_str()) != 0) std::remove(Tmp.c_str());
      } catch (...) {
      }
      Out->SetPosition(0);
    }
  } catch (const Exception& E) {
    const AnsiString Accept = AResponse->Request() && AResponse->Request()->GetKnownHeaderValue
                                  ? AResponse->Request()->GetKnownHeaderValue(HttpHeaderAccept)
                                  : AnsiString();
    AResponse->SetResponseType(rtText);
    AResponse->ReleaseContent = false;
    AResponse->StatusCode = 500;
    AResponse->StatusDescription = AnsiString(RtlEncodeString(HttpStatusMsg(500), 0));
    AnsiString Type;
    const UTF8String Body = KvHTTPErrorBody(E.ClassName() + u": " + E.Message(), Accept, Type);
    AResponse->ContentType = Type;
    AResponse->SetResponseText(Body);
  }
}

}  // namespace Korvane
