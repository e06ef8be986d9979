// The control libraries' message boxes as headless models: each box is
// recorded with its kind, text and caption, and answered by the installed
// user (without one: OK, and No for a question, as a careful user would).
#pragma once

#include <functional>
#include <vector>

#include "FormsControls.h"

namespace Korvane {

enum TKvMessageBoxKind { mbkInfo,
                         mbkError,
                         mbkYesNo };

struct TKvMessageBox {
  TKvMessageBoxKind Kind;
  String Text;
  String Caption;
};

// Modal boxes with an OK button and the information or error icon.
void KvMsgBoxInfo(const String& AText, const String& ACaption = String());
void KvMsgBoxError(const String& AText, const String& ACaption = String());
// A yes/no question: mrYes (6) or mrNo (7).
Integer KvMsgBoxYesNo(const String& AText, const String& ACaption = String());

// The user that answers the boxes; empty: the default answers. Returns the
// previous one.
using TKvMessageBoxUser = std::function<TModalResult(const TKvMessageBox& ABox)>;
TKvMessageBoxUser SetMessageBoxUser(TKvMessageBoxUser AUser);
// The boxes shown since the last call, in order (ATake empties the list).
std::vector<TKvMessageBox> KvShownMessageBoxes(bool ATake = true);

}  // namespace Korvane
