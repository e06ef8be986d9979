#include "FormsBoxes.h"

#include <mutex>

namespace Korvane {

namespace {

struct TBoxes {
  std::mutex Lock;
  TKvMessageBoxUser User;
  std::vector<TKvMessageBox> Shown;
};

TBoxes& Boxes() {
  static TBoxes* LBoxes = new TBoxes;
  return *LBoxes;
}

TModalResult Show(TKvMessageBoxKind AKind, const String& AText, const String& ACaption) {
  TKvMessageBox LBox{AKind, AText, ACaption};
  TKvMessageBoxUser LUser;
  {
    std::lock_guard<std::mutex> L(Boxes().Lock);
    Boxes().Shown.push_back(LBox);
    LUser = Boxes().User;
  }
  if (LUser) return LUser(LBox);
  return AKind == mbkYesNo ? mrNo : mrOk;
}

}  // namespace

void KvMsgBoxInfo(const String& AText, const String& ACaption) { Show(mbkInfo, AText, ACaption); }

void KvMsgBoxError(const String& AText, const String& ACaption) { Show(mbkError, AText, ACaption); }

Integer KvMsgBoxYesNo(const String& AText, const String& ACaption) {
  // Only the two answers a yes/no box has.
  return Show(mbkYesNo, AText, ACaption) == mrYes ? mrYes : mrNo;
}

TKvMessageBoxUser SetMessageBoxUser(TKvMessageBoxUser AUser) {
  std::lock_guard<std::mutex> L(Boxes().Lock);
  TKvMessageBoxUser LOld = std::move(Boxes().User);
  Boxes().User = std::move(AUser);
  return LOld;
}

std::vector<TKvMessageBox> KvShownMessageBoxes(bool ATake) {
  std::lock_guard<std::mutex> L(Boxes().Lock);
  std::vector<TKvMessageBox> R = Boxes().Shown;
  if (ATake) Boxes().Shown.clear();
  return R;
}

}  // namespace Korvane
