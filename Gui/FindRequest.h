// FindRequest: one search as the find dialog hands it over. The dialog does not
// search; its receiver (the code editor) runs the find, replace, count or line
// filter and keeps its own copy of the request. Plain record, main thread only.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

struct FindRequest {
    String findText;    // text or pattern; empty: the dialog was cancelled
    String replaceText; // empty outside replace mode
    uint8_t matchCase = 0;
    uint8_t wholeWord = 0;
    uint8_t replaceMode = 0;
    uint8_t regularExpression = 0;
    uint8_t escapeSequences = 0;
    uint8_t replaceAll = 0; // set by "Replace all"
    uint8_t inSelection = 0;
    uint8_t count = 0;  // set by "Count"
    uint8_t filter = 0; // set by "Filter"
    uint8_t invertFilter = 0;

    // Both texts emptied and every flag zeroed.
    void Clear() { *this = FindRequest(); }
};
