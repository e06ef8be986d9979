// XML declarations the reader and every load must take, and malformed ones
// they must refuse, each before a document whose text is not ASCII.
#pragma once

#include <string>
#include <vector>

namespace KvXMLDeclTest {

struct TDeclCase {
  const char* Decl;  // UTF-8, up to the document element
  bool WellFormed;
};

inline const std::vector<TDeclCase> cDeclCases = {
    {"<?xml version=\"1.0\"?>", true},
    {"<?xml version='1.0'?>", true},
    {"<?xml  version=\"1.0\"?>", true},
    {"<?xml version = \"1.0\" encoding = 'UTF-8'?>", true},
    {"<?xml version=\"1.0\"\tencoding=\"utf-8\"\r\nstandalone=\"yes\"?>", true},
    {"<?xml version=\"1.0\" standalone='no' ?>", true},
    {"<?xml version=\"1.10\" encoding=\"UTF-8\"  ?>", true},
    {"<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?>", true},
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", true},
    // From the fuzz target: an unquoted name, a "?" inside the quotes.
    {"<?xml version=\"0.0\" encoding= ISO-8858-1\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"windows-125?2>\"", false},
    {"<?xml?>", false},
    {"<?xml ?>", false},
    {"<?xml encoding=\"UTF-8\"?>", false},
    {"<?xml version=\"1.0\"encoding=\"UTF-8\"?>", false},
    {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-8\"?>", false},
    {"<?xml version=\"2.0\"?>", false},
    {"<?xml version=\"1.\"?>", false},
    {"<?xml version=\"1.0'?>", false},
    {"<?xml version=1.0?>", false},
    {"<?xml version\"1.0\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"8859-1\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"UTF 8\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"caf\xC3\xA9\"?>", false},
    {"<?xml version=\"1.0\" encoding=\"\xF0\x9F\x98\x80\"?>", false},
    {"<?xml version=\"1.0\" standalone=\"maybe\"?>", false},
    {"<?xml version=\"1.0\" standalone=\"Yes\"?>", false},
    {"<?xml version=\"1.0\" foo=\"bar\"?>", false},
    {"<?XML version=\"1.0\"?>", false},
    {"<?xml version=\"1.0\"? >", false},
    {"<?xml version=\"1.0\" ?x?>", false},
};

// The document after the declaration: "café" in the declared encoding.
inline std::string DeclDocument(const TDeclCase& ACase) {
  const bool LLatin = std::string(ACase.Decl).find("ISO-8859-1") != std::string::npos;
  return std::string(ACase.Decl) + (LLatin ? "<t>caf\xE9</t>" : "<t>caf\xC3\xA9</t>");
}

inline constexpr char cDeclRefused[] = "The document is not wellformed!\r\nThe XML declaration \"";

}  // namespace KvXMLDeclTest
