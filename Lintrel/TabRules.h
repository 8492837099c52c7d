// The rules of Lintrel's document tabs that need no widget: the names of new
// documents, the caption of a tab and which tab takes over when one closes.
// LintrelApp's tab code applies them to its documents and buttons.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// "*new%d" for a new-document number.
String NewDocumentPath(uint32_t number);
// The last component of the normalised path, after a "*" when the document
// is modified (a modified a.script shows *a.script).
String TabCaption(const String& path, bool modified);
// The tab that follows a closed one, among the tabs whose buttons are
// visible (the others are hidden by the tab filter): the first visible one
// after it, else the last visible one before it. The index is into the array
// without the closed tab; -1 when no tab is visible.
int32_t PickSuccessorTab(const Array<bool>& visible, int32_t closed);
