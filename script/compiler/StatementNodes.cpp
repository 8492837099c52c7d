#include "script/compiler/StatementNodes.h"

#include "Core/Containers/Pool.h"
#include "Core/Text/StringBuilder.h"

void AstBlock::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstBlock*>(fresh)->endPosition = endPosition;
}

void* AstLabel::operator new(size_t size)
{
    static Pool pool("AstLabel", sizeof(AstLabel), 256, 8, 0);
    return PoolNew(pool, size);
}

void AstLabel::operator delete(void* item) { Pool::FreeAny(item); }

AstNode* AstLabel::Clone() const
{
    AstNode* fresh = new AstLabel(name);
    CopyTo(fresh);
    return fresh;
}

void AstLabel::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstLabel*>(fresh)->name = name;
}

String* AstLabel::Describe(String& out) const
{
    StringBuilder text;
    text.AppendFormat("[%s] %s", AstKindName(kind), name.CStr());
    out = text.ToString();
    return &out;
}
