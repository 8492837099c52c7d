// Damaged copies of a well-formed text for the readers' robustness tests:
// one to four random edits, each deleting a short run, inserting one of the
// given pieces or overwriting a byte with any value.
#pragma once

#include <cstdint>
#include <random>
#include <string>

inline std::string DamageText(const std::string& base, const std::string& pieces, std::mt19937& random)
{
    std::string text = base;
    int32_t edits = 1 + int32_t(random() % 4);
    for (int32_t e = 0; e < edits; e++) {
        size_t at = random() % text.size();
        switch (random() % 3) {
        case 0: text.erase(at, 1 + random() % 8); break;
        case 1: text.insert(at, 1, pieces[random() % pieces.size()]); break;
        default: text[at] = char(random() % 256); break;
        }
        if (text.empty())
            text = "x";
    }
    return text;
}
