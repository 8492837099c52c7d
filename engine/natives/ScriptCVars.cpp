#include "engine/natives/ScriptCVars.h"

#include "Core/Config/CVar.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/TokenStream.h"
#include "engine/natives/EngineNativesFrame.h"

#include <cstdlib>
#include <string>

using namespace NativeSlots;

namespace {

CVar* FindVariable(const NativeFrame* frame)
{
    CVarManager* manager = CVarManager::Get();
    return manager ? manager->Find(Str(frame, 0)) : nullptr;
}

// The value text with an opening double quote skipped, so a string
// variable reads as the number its text starts with.
const char* NumberText(const String& text)
{
    const char* at = text.CStr();
    return *at == '"' ? at + 1 : at;
}

int32_t ReadInt(const String& text) { return int32_t(strtol(NumberText(text), nullptr, 10)); }
float ReadFloat(const String& text) { return strtof(NumberText(text), nullptr); }

// Hands the text to the variable as a configuration line's value would be.
void ParseInto(CVar* variable, const String& text) { CVar::SetFromText(variable, text.CStr()); }

// The value as a quoted string token: backslash and double quote escaped,
// line breaks and tabs written as escapes.
String Quoted(const String& value)
{
    std::string out = "\"";
    for (const char* at = value.CStr(); *at; at++) {
        switch (*at) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *at; break;
        }
    }
    out += '"';
    return String::StringFromChars(out.data(), int32_t(out.size()));
}

} // namespace

namespace ScriptCVars {

void VM_CALL GetCVarString(NativeFrame* frame)
{
    CVar* variable = FindVariable(frame);
    if (!variable)
        return;
    String text = variable->GetValueText(false);
    MemoryStream input(text.CStr());
    TokenStream tokens(6);
    tokens.SetSource(&input, String());
    Token token;
    if (tokens.GetToken(token) == kTokenString)
        text = String::StringFromChars(token.text, token.textLength);
    frame->SetString(1, text);
}

void VM_CALL GetCVarInt(NativeFrame* frame)
{
    CVar* variable = FindVariable(frame);
    Write(frame, 1, variable ? ReadInt(variable->GetValueText(false)) : 0);
}

void VM_CALL GetCVarFloat(NativeFrame* frame)
{
    CVar* variable = FindVariable(frame);
    Write(frame, 1, variable ? ReadFloat(variable->GetValueText(false)) : 0.0f);
}

void VM_CALL SetCVarInt(NativeFrame* frame)
{
    Write(frame, 2, int32_t(0));
    CVar* variable = FindVariable(frame);
    if (!variable)
        return;
    Write(frame, 2, ReadInt(variable->GetValueText(false)));
    ParseInto(variable, String::Printf("%d", Read<int32_t>(frame, 1)));
}

void VM_CALL SetCVarFloat(NativeFrame* frame)
{
    Write(frame, 2, 0.0f);
    CVar* variable = FindVariable(frame);
    if (!variable)
        return;
    Write(frame, 2, ReadFloat(variable->GetValueText(false)));
    ParseInto(variable, String::Printf("%g", double(Read<float>(frame, 1))));
}

void VM_CALL SetCVarString(NativeFrame* frame)
{
    CVar* variable = FindVariable(frame);
    if (!variable)
        return;
    String previous = variable->GetValueText(false);
    String next = Quoted(Str(frame, 1));
    frame->SetString(2, previous);
    ParseInto(variable, next);
}

void VM_CALL ResetCVar(NativeFrame* frame)
{
    if (CVar* variable = FindVariable(frame))
        variable->Reset();
}

void VM_CALL RegisterCVarDouble(NativeFrame* frame)
{
    if (CVarManager* manager = CVarManager::Get())
        manager->RegisterDouble(Str(frame, 0), Read<int32_t>(frame, 2), Read<double>(frame, 1));
}

void VM_CALL RegisterCVarString(NativeFrame* frame)
{
    CVarManager* manager = CVarManager::Get();
    if (!manager)
        return;
    const char* text = Str(frame, 1).CStr();
    // The script's string may go before the variable does, so the variable
    // keeps its own copy of the default.
    if (CVar* variable = manager->RegisterString(Str(frame, 0), Read<int32_t>(frame, 2), text))
        static_cast<StringCVar*>(variable)->SetOwnedDefault(text);
}

} // namespace ScriptCVars
