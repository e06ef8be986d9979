// How the direct loads of XML and JSON text end; not for applications.
// LOADING.md says what each direct load takes and what it leaves to the
// reader.
#pragma once

#include "Rtl.h"

namespace Korvane {

// Thrown by a direct load where the text needs the reader: something it does
// not take, an error included.
struct TKvDirectLoadGiveUp {};

[[noreturn]] inline void KvDirectLoadGiveUp() { throw TKvDirectLoadGiveUp(); }

// The one rule of both direct loads. ARun builds the nodes; when it cannot
// finish, AUndo puts the document back as it was before ARun. Then:
// - it gave up, or one of the suite's exceptions came out (the builder's
//   own checks): false, and the reader reads the text, failing, where it
//   fails, as it fails, with its errors, handler and positions;
// - any other exception (an allocation that failed, say) leaves as it
//   came, the document as it was.
// No exception leaves part of a tree behind.
template <class TRun, class TUndo>
bool KvDirectLoad(TRun&& ARun, TUndo&& AUndo) {
  try {
    ARun();
    return true;
  } catch (const TKvDirectLoadGiveUp&) {
  } catch (const Exception&) {
  } catch (...) {
    AUndo();
    throw;
  }
  AUndo();
  return false;
}

}  // namespace Korvane
