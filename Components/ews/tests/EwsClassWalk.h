// Test helper: walks a schema class through the type model alone. A view is
// made over an empty element, every property is read, every simple and
// enumeration property with a setter is written with a sample value and
// read back, and the DOM is checked after each phase.
#pragma once

#include <string>
#include <vector>

#include "uKvXMLSchema.h"

namespace Korvane {

struct TEwsWalkReport {
  std::vector<std::string> Faults;  // empty: the class walked clean
  int Read = 0;                     // properties read
  int Written = 0;                  // properties written and read back
  std::string XML;                  // the element after the walk
};

// AClass must descend from TKvXMLSchemaElement; the element is "t:" + its
// name without the "TEws" prefix.
// AWritesElsewhere: "Class.Property" names whose setters write outside the
// viewed element (the complete name's); they are written, not read back.
TEwsWalkReport EwsWalkClass(TClass AClass, const std::vector<std::string>& AWritesElsewhere = {});

// Reads, through the type model, every property of AView whose child is
// present in the DOM, and of every view below it (class children and array
// items): each string, Boolean, integer and enumeration must give the
// child's own text. Faults go to AReport; Read counts the compared values.
void EwsCheckPresentReads(TKvXMLSchemaElement* AView, TEwsWalkReport& AReport);

}  // namespace Korvane
