/*
 * Collects the keys of the entry index, appends the code length and sorts; a program without
 * entries yields just that length.
 */
#include "script/jit/JitFunctionStarts.h"

#include "Core/Containers/Sort.h"
#include "script/vm/ScriptProgram.h"

void BuildFunctionStarts(const ScriptProgram& program, Array<int32_t>& starts)
{
    starts.Resize(0);
    starts.Reserve(program.entryIndex.Count() + 1);
    for (int32_t k = 0; k < program.entryIndex.Count(); k++)
        starts.Add(program.entryIndex.KeyAt(k));
    starts.Add(program.CodeLength());
    SortInts(starts);
}
