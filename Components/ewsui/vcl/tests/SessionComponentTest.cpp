// The VCL profile-name dialog, profile manager and session component (the
// shared tests), and the hooks the library fills in kvews when it loads.
#include "VCL.fKvEWSProfile.h"
#include "VCL.fKvEWSProfileManager.h"
#include "VCL.fKvEWSProfileName.h"
#include "VCL.uKvEWSSession.h"

#define KV_UI Korvane::Vcl
#define KV_UI_VCL 1
#define KV_UI_TEST(name) Vcl##name
#include "KvEWSProfileDialogsTests.h"

#include "KvEWSPropFixture.h"
#include "VCL.fKvEWSProperties.h"
#include "uKvEWSAddressbook.h"
#include "uKvEWSFolderDialog.h"
#include "uKvEWSVclLibrary.h"

namespace {

using namespace Korvane;

// The hooks as the library's load left them, before any test changed them.
const bool GShowPropsAtLoad = ShowProperties == &Vcl::ShowProps;
const bool GAddressBookAtLoad = static_cast<bool>(CreateAddressBookDialog);
const bool GFolderDialogAtLoad = static_cast<bool>(CreateFolderDialog);

TEST(VclLibraryHooks, LoadingFillsTheThreeHooks) {
  EXPECT_TRUE(GShowPropsAtLoad);
  EXPECT_TRUE(GAddressBookAtLoad);
  EXPECT_TRUE(GFolderDialogAtLoad);
  EXPECT_EQ(Vcl::KvEWSVclInitializationCount(), 1);
}

TEST(VclLibraryHooks, TheFilledHooksShowThisLibrarysForms) {
  Vcl::KvEWSVclFinalization();
  Vcl::KvEWSVclInitialization();
  // The hook shows the viewer (an item's DisplayProperties calls it: the
  // stand-in tests show that).
  TIntf<IKvEWSPropObject> O(static_cast<IKvEWSPropObject*>(
      New<TKvFixturePropObject>(cKvFixtureMessage, std::initializer_list<PKvEWSPropDef>{&cKvFixtureDistinguished, &cKvFixtureInSet, &cKvFixtureNamed, &cKvFixtureTagged, &cKvFixtureMulti})));
  std::vector<std::string> LShown;
  SetFormUser([&](TForm* F) { LShown.push_back(StringToUtf8(F->ClassType()->UnitName() + u"." + F->ClassName())); });
  ShowProperties(O.get());
  EXPECT_EQ(LShown, std::vector<std::string>{"VCL.fKvEWSProperties.TFrmKvEWSProperties"});
  // The dialog factories make this library's forms (the session check is
  // the factories' own).
  TKvEWSCustomSession* S = New<TKvEWSCustomSession>(nullptr);
  TIntf<IKvEWSFolderDialog> D = CreateFolderDialog(S);
  EXPECT_EQ(StringToUtf8(dynamic_cast<TObject*>(D.get())->ClassName()), "TFrmKvEWSFolderDialog");
  D = nullptr;
  TIntf<IKvEWSAddressBookDialog> A = CreateAddressBookDialog(nullptr, S);
  EXPECT_EQ(StringToUtf8(dynamic_cast<TObject*>(A.get())->ClassName()), "TFrmAddressBookDialog");
  A = nullptr;
  SetFormUser(nullptr);
  KvFree(S);
}

TEST(VclLibraryHooks, OnlyTheFirstLoadFillsAndTheLastUnloadClears) {
  // Back to the state of a loaded library, whatever tests ran before.
  Vcl::KvEWSVclFinalization();
  Vcl::KvEWSVclInitialization();
  ASSERT_EQ(Vcl::KvEWSVclInitializationCount(), 1);
  // A second load changes nothing: an application's own hook stays.
  const TKvShowProperties LOwn = [](IKvEWSPropObject*) {};
  ShowProperties = LOwn;
  Vcl::KvEWSVclInitialization();
  EXPECT_EQ(ShowProperties, LOwn);
  ShowProperties = &Vcl::ShowProps;
  EXPECT_TRUE(GetClass(u"TKvEWSSession") == Vcl::TKvEWSSession::StaticClass());
  // Its unload leaves them; the last one clears all three.
  Vcl::KvEWSVclFinalization();
  EXPECT_EQ(ShowProperties, &Vcl::ShowProps);
  EXPECT_TRUE(CreateAddressBookDialog);
  Vcl::KvEWSVclFinalization();
  EXPECT_EQ(ShowProperties, nullptr);
  EXPECT_FALSE(CreateAddressBookDialog);
  EXPECT_FALSE(CreateFolderDialog);
  EXPECT_EQ(GetClass(u"TKvEWSSession"), nullptr);
  EXPECT_EQ(Vcl::KvEWSVclInitializationCount(), 0);
  Vcl::KvEWSVclFinalization();  // one too many: nothing
  EXPECT_EQ(Vcl::KvEWSVclInitializationCount(), 0);
  Vcl::KvEWSVclInitialization();
  EXPECT_EQ(ShowProperties, &Vcl::ShowProps);
  EXPECT_TRUE(CreateFolderDialog);
}

}  // namespace
