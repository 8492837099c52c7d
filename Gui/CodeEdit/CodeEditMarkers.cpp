// CodeEdit's debugger annotations: breakpoint lines with the set the game
// rejected, the line the game stopped on, and compile error and warning
// markers. The debugger client sets them on the main thread; markers are
// also read by drawing, so every change of their list takes the document
// mutex.
#include "Gui/CodeEdit/CodeEdit.h"

// Index of the 0-based line in the sorted breakpoint list, or -1.
static int32_t FindBreakpoint(const Array<int32_t>& lines, int32_t line)
{
    int32_t low = 0, high = lines.Count() - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        if (lines[middle] == line)
            return middle;
        if (lines[middle] < line)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

bool CodeEdit::HasBreakpoint(int32_t line0) const
{
    return FindBreakpoint(breakpoints, line0) >= 0;
}

bool CodeEdit::ToggleBreakpoint(int32_t line)
{
    if (line < 1 || line > lines.Count())
        return false;
    int32_t key = line - 1;
    int32_t found = FindBreakpoint(breakpoints, key);
    if (found >= 0) {
        SetBreakpointValid(line, true);
        breakpoints.RemoveAt(found);
        Invalidate();
        return false;
    }
    breakpoints.Add(key);
    for (int32_t i = breakpoints.Count() - 1; i > 0 && breakpoints[i - 1] > breakpoints[i]; i--) {
        int32_t swap = breakpoints[i - 1];
        breakpoints[i - 1] = breakpoints[i];
        breakpoints[i] = swap;
    }
    Invalidate();
    return true;
}

void CodeEdit::SetBreakpointValid(int32_t line, bool valid)
{
    int32_t key = line - 1;
    if (!valid) {
        invalidBreakpoints.Insert(key);
    } else if (invalidBreakpoints.Remove(key) &&
               4 * invalidBreakpoints.Count() + 4 < invalidBreakpoints.BucketCount()) {
        // A set that lost most of its entries gets a smaller bucket array.
        HashSet<int32_t> smaller;
        for (int32_t i = 0; i < invalidBreakpoints.Count(); i++)
            smaller.Insert(invalidBreakpoints.KeyAt(i));
        invalidBreakpoints = std::move(smaller);
    }
    Invalidate();
}

void CodeEdit::ClearBreakpoints()
{
    breakpoints.Clear();
    invalidBreakpoints.Clear();
    Invalidate();
}

void CodeEdit::SetCurrentLine(int32_t line)
{
    currentLine = line;
    Invalidate();
}

void CodeEdit::AddMarker(int32_t line, int32_t column, const String& text, int32_t kind)
{
    MutexLock lock(&documentMutex);
    int32_t line0 = line - 1;
    if (line0 >= 0 && line0 < lines.Count()) {
        // The compiler counts bytes; the widget counts characters.
        const String& lineText = lines[line0].text;
        int32_t characters = 0;
        for (Utf8Iterator it = lineText.Utf8Begin(); !it.AtEnd() && it.byteOffset < column - 1; it.Next())
            characters++;
        column = characters + 1;
    }
    int32_t column0 = column - 1 > 0 ? column - 1 : 0;
    if (line0 < 0)
        line0 = 0;
    CodeMarker marker;
    marker.column = column0;
    marker.line = line0;
    marker.visualColumn = ColumnToVisual(line0, column0);
    marker.reserved = 0;
    marker.text = text;
    marker.kind = kind;
    markers.Add(marker);
    Invalidate();
}

int32_t CodeEdit::GetMarkerCount()
{
    MutexLock lock(&documentMutex);
    return markers.Count();
}

CodeMarker CodeEdit::GetMarker(int32_t index)
{
    MutexLock lock(&documentMutex);
    return index >= 0 && index < markers.Count() ? markers[index] : CodeMarker{};
}
