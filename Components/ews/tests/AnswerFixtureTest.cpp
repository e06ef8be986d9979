// The hand-written answers (GetItem, FindItem, GetAttachment, ResolveNames,
// GetUserAvailability, GetMailTips) that the class tests load, and the
// answers in the default namespace that the stand-in tests script: each is
// valid against the later EWS schema (lxml).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string RunCommand(const std::string& ACommand, int& AStatus) {
  std::string out;
  if (FILE* p = popen(ACommand.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    AStatus = pclose(p);
  }
  return out;
}

}  // namespace

TEST(AnswerFixtures, ValidAgainstTheLaterSchema) {
  const std::string dir = KV_EWS_TEST_DATA;
  const std::string files[] = {"GetItemResponse.xml", "FindItemResponse.xml", "GetAttachmentResponse.xml",
                               "ResolveNamesResponse.xml", "GetUserAvailabilityResponse.xml",
                               "GetMailTipsResponse.xml",
                               // The default namespace, as the published reference prints its answers.
                               "defaultns/CreateItemResponse.xml", "defaultns/CreateAttachmentResponse.xml",
                               "defaultns/DeleteAttachmentResponse.xml", "defaultns/SendItemResponse.xml",
                               "defaultns/FindItemResponse.xml", "defaultns/GetItemResponse.xml"};
  std::string cmd = std::string(KV_PYTHON3) + " " + dir + "/../fixture_oracle.py " KV_SHARED_DATA_DIR "/ews-schema-v2018";
  for (const std::string& f : files) cmd += " " + dir + "/" + f;
  int status = -1;
  const std::string out = RunCommand(cmd + " 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  for (const std::string& f : files) EXPECT_NE(out.find(f + " valid\n"), std::string::npos) << out;
}
