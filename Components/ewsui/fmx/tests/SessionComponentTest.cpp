// The FireMonkey profile-name dialog, profile manager and session component
// (the shared tests), and the one hook the library fills in kvews when it
// loads.
#include "FMX.fKvEWSProfile.h"
#include "FMX.fKvEWSProfileManager.h"
#include "FMX.fKvEWSProfileName.h"
#include "FMX.uKvEWSSession.h"

#define KV_UI Korvane::Fmx
#define KV_UI_VCL 0
#define KV_UI_TEST(name) Fmx##name
#include "KvEWSProfileDialogsTests.h"

#include "KvEWSPropFixture.h"
#include "FMX.fKvEWSProperties.h"
#include "uKvEWSAddressbook.h"
#include "uKvEWSFolderDialog.h"
#include "uKvEWSFmxLibrary.h"

namespace {

using namespace Korvane;

// The hooks as the library's load left them, before any test changed them.
const bool GShowPropsAtLoad = ShowProperties == &Fmx::ShowProps;
const bool GAddressBookAtLoad = static_cast<bool>(CreateAddressBookDialog);
const bool GFolderDialogAtLoad = static_cast<bool>(CreateFolderDialog);

TEST(FmxLibraryHooks, LoadingFillsOnlyShowProperties) {
  EXPECT_TRUE(GShowPropsAtLoad);
  EXPECT_FALSE(GAddressBookAtLoad);
  EXPECT_FALSE(GFolderDialogAtLoad);
  EXPECT_EQ(Fmx::KvEWSFmxInitializationCount(), 1);
}

TEST(FmxLibraryHooks, OnlyTheFirstLoadFillsAndTheLastUnloadClearsWhatItFilled) {
  Fmx::KvEWSFmxFinalization();
  Fmx::KvEWSFmxInitialization();
  ASSERT_EQ(Fmx::KvEWSFmxInitializationCount(), 1);
  // The hook shows this library's viewer.
  TIntf<IKvEWSPropObject> O(static_cast<IKvEWSPropObject*>(
      New<TKvFixturePropObject>(cKvFixtureMessage, std::initializer_list<PKvEWSPropDef>{&cKvFixtureDistinguished, &cKvFixtureInSet, &cKvFixtureNamed, &cKvFixtureTagged, &cKvFixtureMulti})));
  std::vector<std::string> LShown;
  SetFormUser([&](TForm* F) { LShown.push_back(StringToUtf8(F->ClassType()->UnitName() + u"." + F->ClassName())); });
  ShowProperties(O.get());
  SetFormUser(nullptr);
  EXPECT_EQ(LShown, std::vector<std::string>{"FMX.fKvEWSProperties.TFrmKvEWSProperties"});
  // A second load changes nothing; hooks of another's stay through the
  // unload.
  const TKvShowProperties LOwn = [](IKvEWSPropObject*) {};
  ShowProperties = LOwn;
  Fmx::KvEWSFmxInitialization();
  EXPECT_EQ(ShowProperties, LOwn);
  ShowProperties = &Fmx::ShowProps;
  Fmx::KvEWSFmxFinalization();
  EXPECT_EQ(ShowProperties, &Fmx::ShowProps);
  CreateFolderDialog = [](TKvEWSBaseSession*) { return TIntf<IKvEWSFolderDialog>(); };
  Fmx::KvEWSFmxFinalization();
  EXPECT_EQ(ShowProperties, nullptr);
  EXPECT_TRUE(CreateFolderDialog);
  EXPECT_EQ(GetClass(u"TKvEWSSession"), nullptr);
  CreateFolderDialog = nullptr;
  Fmx::KvEWSFmxInitialization();
  EXPECT_EQ(ShowProperties, &Fmx::ShowProps);
  EXPECT_TRUE(GetClass(u"TKvEWSSession") == Fmx::TKvEWSSession::StaticClass());
}

}  // namespace
