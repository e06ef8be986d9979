// The profile stores of the EWS session: named sets of logon settings kept
// in the registry or in one XML file, every secret protected at rest.
#pragma once

#include "uKvEWS.h"

namespace Korvane {

enum TKvEWSRegistryRootKey : uint8_t { rkCurrentUser,
                                       rkLocalMachine };

// Profiles as subkeys of {RootKey}\{Key}; nothing is cached between calls.
class TKvEWSProfileRegistryContainer : public TKvEWSProfileCustomContainer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSProfileRegistryContainer, TKvEWSProfileCustomContainer)
  explicit TKvEWSProfileRegistryContainer(TComponent* AOwner);

  String GetDefaultProfileName() override;
  bool GetPromptForProfile() override;
  void SetPromptForProfile(bool AValue) override;
  void SetDefaultProfileName(const String& AValue) override;
  Integer GetProfileNames(TStrings* AStrings) override;
  // Raises the registry's error when the profile key cannot be written.
  void SaveProfile(TKvEWSCustomSession* ASession, const String& AProfileName) override;
  void DeleteProfile(const String& AProfileName) override;
  bool LoadProfile(TKvEWSCustomSession* ASession, const String& AProfileName) override;

  TKvEWSRegistryRootKey RootKey() const { return FRootKey; }
  void SetRootKey(TKvEWSRegistryRootKey AValue) { FRootKey = AValue; }
  const String& Key() const { return FKey; }
  void SetKey(const String& AValue) { FKey = AValue; }

 protected:
  void AssignStoreTo(TKvEWSProfileCustomContainer* ADest) override;

 private:
  // With exactly one profile, it is the default and prompting is off.
  void FixProfile();

  TKvEWSRegistryRootKey FRootKey = rkCurrentUser;
  String FKey = u"SOFTWARE\\Korvane\\EWS\\Profiles";
};

// Profiles in one XML file. Changes are written to a temporary file that
// replaces the old one, under an advisory lock ("<file>.lock") held from
// reading to writing; a file that was read but is unusable is kept as
// "<file>.bak" before it is replaced.
class TKvEWSProfileConfigFileContainer : public TKvEWSProfileCustomContainer {
 public:
  KV_CLASS_OUT_OF_LINE(TKvEWSProfileConfigFileContainer, TKvEWSProfileCustomContainer)
  explicit TKvEWSProfileConfigFileContainer(TComponent* AOwner);

  String GetDefaultProfileName() override;
  bool GetPromptForProfile() override;
  void SetPromptForProfile(bool AValue) override;
  void SetDefaultProfileName(const String& AValue) override;
  // Appends to AStrings, which must be given.
  Integer GetProfileNames(TStrings* AStrings) override;
  void SaveProfile(TKvEWSCustomSession* ASession, const String& AProfileName) override;
  void DeleteProfile(const String& AProfileName) override;
  bool LoadProfile(TKvEWSCustomSession* ASession, const String& AProfileName) override;

  // %NAME% from the environment (LOCALAPPDATA falls back to the user's data
  // folder); unknown names stay as written; "\" becomes "/".
  String ExpandConfigFileName();
  void DeleteConfig();

  const String& Filename() const { return FFilename; }
  void SetFilename(const String& AValue) { FFilename = AValue; }

 protected:
  void AssignStoreTo(TKvEWSProfileCustomContainer* ADest) override;

 private:
  String FFilename = u"%LOCALAPPDATA%\\Korvane\\EWS\\Profiles.config";
};

}  // namespace Korvane
