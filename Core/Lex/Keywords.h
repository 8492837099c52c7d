// The keyword tables of the tokenizer modes and the texts of its operator
// kinds. Keyword kinds are fixed numbers that the script compiler and the
// data readers test (kinds above 66 are always keywords).
//
// The script editor (Lintrel) speaks an earlier numbering: its script table
// lacks maybe_unused, thread_unsafe and thread_call, and every kind from
// macro (159) upwards, the data-file and OBJ keywords included, is 3 lower.
// Lintrel selects that numbering once at start-up, before it creates any
// token stream; the tables themselves exist once.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

struct KeywordEntry {
    const char* text;
    int32_t kind;
};

enum KeywordNumbering : int32_t {
    kKeywordNumberingCurrent = 0,
    kKeywordNumberingLintrel = 1,
};

// Process-wide; set before the first token stream is made.
void SetKeywordNumbering(KeywordNumbering numbering);
KeywordNumbering GetKeywordNumbering();

// A keyword kind of the current numbering in the selected numbering (the
// same number unless Lintrel's is selected); -1 for a keyword Lintrel's
// table lacks. Kinds of 66 and below are returned unchanged.
int32_t KeywordKind(int32_t currentKind);

// Appends the keyword table of a tokenizer mode (0 to 6) in the selected
// numbering, unsorted. Modes 0 and 3 and unknown modes have no keywords.
void GetKeywordTable(int32_t mode, Array<KeywordEntry>& table);

// The text of an operator or punctuation kind (7 to 66), or null.
const char* GetOperatorText(int32_t kind);
