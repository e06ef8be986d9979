// Sets of the class library: a set of up to 256 members of an enumeration
// (or of a small ordinal type), one bit per ordinal.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

namespace Korvane {

// Every TSet has the same layout (256 bits), so the type descriptions can
// read and write any set through TSetBits without knowing its element type.
using TSetBits = std::bitset<256>;

template <class E>
class TSet {
 public:
  using TElement = E;
  TSet() = default;
  TSet(std::initializer_list<E> AMembers) {
    for (E m : AMembers) Include(m);
  }
  static TSet FromBits(const TSetBits& ABits) {
    TSet s;
    s.FBits = ABits;
    return s;
  }

  bool Contains(E AMember) const { return Ord(AMember) < 256 && FBits.test(Ord(AMember)); }
  TSet& Include(E AMember) {
    if (Ord(AMember) < 256) FBits.set(Ord(AMember));
    return *this;
  }
  TSet& Exclude(E AMember) {
    if (Ord(AMember) < 256) FBits.reset(Ord(AMember));
    return *this;
  }
  bool IsEmpty() const { return FBits.none(); }
  const TSetBits& Bits() const { return FBits; }

  friend bool operator==(const TSet& A, const TSet& B) { return A.FBits == B.FBits; }
  friend TSet operator+(const TSet& A, const TSet& B) { return FromBits(A.FBits | B.FBits); }
  friend TSet operator*(const TSet& A, const TSet& B) { return FromBits(A.FBits & B.FBits); }
  friend TSet operator-(const TSet& A, const TSet& B) { return FromBits(A.FBits & ~B.FBits); }

 private:
  static size_t Ord(E AMember) { return static_cast<size_t>(static_cast<int64_t>(AMember)); }
  TSetBits FBits;
};

}  // namespace Korvane
