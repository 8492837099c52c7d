/*
 * Runs a highlighter over one line, either to obtain the state the next line starts from or to
 * give each byte its syntax class. Both passes load the previous line's state and feed the same
 * bytes and closing line feed, so they see the same tokens. Since each line depends on the one
 * before, states must be computed from the top down.
 */
#include "Gui/CodeEdit/CodeLineHighlight.h"

#include "Gui/CodeEdit/SyntaxTheme.h"

static uint8_t ByteAt(const char* text, int32_t length, int32_t index)
{
    // Look-ahead past the end reads as 0, so the last two bytes need no special case.
    return index < length ? uint8_t(text[index]) : 0;
}

void ScanLineState(SyntaxHighlighter* highlighter, const HighlighterState& previous, const char* text,
                   int32_t length, HighlighterState& result)
{
    highlighter->SetState(previous);
    for (int32_t i = 0; i < length; i++)
        highlighter->ScanChar(uint8_t(text[i]), ByteAt(text, length, i + 1), ByteAt(text, length, i + 2));
    highlighter->ScanChar('\n', 0, 0);
    highlighter->GetState(result);
}

static void FillClasses(Array<uint8_t>& classes, int32_t from, int32_t to, int32_t syntaxClass)
{
    for (int32_t i = from; i < to; i++)
        classes[i] = uint8_t(syntaxClass);
}

// A result describes the bytes before the current one: the current byte
// opens the next segment.
void HighlightLineClasses(SyntaxHighlighter* highlighter, const HighlighterState& previous, const char* text,
                          int32_t length, Array<uint8_t>& classes)
{
    classes.Resize(length);
    if (highlighter == nullptr) {
        FillClasses(classes, 0, length, previous.classInProgress);
        return;
    }
    highlighter->SetState(previous);
    int32_t mark = 0;
    for (int32_t i = 0; i < length; i++) {
        int32_t found =
            highlighter->ScanChar(uint8_t(text[i]), ByteAt(text, length, i + 1), ByteAt(text, length, i + 2));
        if (found != kSyntaxNoToken) {
            FillClasses(classes, mark, i, found);
            mark = i;
        }
    }
    // The line feed closes the last segment. For "a 7" with the text scanner, the loop fills bytes
    // 0 and 1 and leaves mark at 2; this call returns the number class for byte 2.
    int32_t last = highlighter->ScanChar('\n', 0, 0);
    // A token may still be open at the line's end; its bytes then take the class in progress.
    if (last == kSyntaxNoToken) {
        HighlighterState end;
        highlighter->GetState(end);
        last = end.classInProgress;
    }
    FillClasses(classes, mark, length, last);
}
