#include "WinUser.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Korvane {

namespace {

struct TWindow {
  String ClassName;
  String Caption;
};

std::mutex& WindowLock() {
  static std::mutex LLock;
  return LLock;
}

std::vector<std::unique_ptr<TWindow>>& Windows() {
  static std::vector<std::unique_ptr<TWindow>> LWindows;
  return LWindows;
}

}  // namespace

HWND FindWindowW(const char16_t* AClassName, const char16_t* AWindowName) {
  std::lock_guard<std::mutex> guard(WindowLock());
  for (auto& w : Windows()) {
    if (AClassName && w->ClassName != AClassName) continue;
    if (AWindowName && w->Caption != AWindowName) continue;
    return w.get();
  }
  return nullptr;
}

HWND WinRegisterTopLevelWindow(const String& AClassName, const String& ACaption) {
  std::lock_guard<std::mutex> guard(WindowLock());
  Windows().push_back(std::make_unique<TWindow>(TWindow{AClassName, ACaption}));
  return Windows().back().get();
}

void WinUnregisterTopLevelWindow(HWND AWindow) {
  std::lock_guard<std::mutex> guard(WindowLock());
  auto& ws = Windows();
  for (auto it = ws.begin(); it != ws.end(); ++it)
    if (it->get() == AWindow) {
      ws.erase(it);
      return;
    }
}

}  // namespace Korvane
