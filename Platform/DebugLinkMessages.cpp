/*
 * Builds the debug link's messages as text and takes such text apart again. A builder sets a
 * header before its values and joins the values with line feeds; the classifiers compare a whole
 * message with a table of headers, and Split cuts one into a name and indexed fields. Values are
 * joined as they are, so a line feed inside one starts a new field for Split. The field order in a
 * builder is therefore a contract with whoever reads by index.
 */
#include "Platform/DebugLinkMessages.h"

namespace DebugLinkMessages {

namespace {

struct Name {
    const char* text;
    bool whole;  // the message must equal the text, else start with it
};

template <typename Kind>
struct Entry {
    Name name;
    Kind kind;
};

// Rows are tried from the top, so a prefix that begins another row's text has to stand below that
// row.
const Entry<Request> kRequests[] = {
    {{kSavedFilePrefix, false}, Request::SavedFile},
    {{kReloadShaders, true}, Request::ReloadShaders},
    {{kQueryFilePrefix, false}, Request::QueryFile},
    {{kGetProjectFolder, true}, Request::GetProjectFolder},
    {{kGotoDefinitionPrefix, false}, Request::GotoDefinition},
    {{kReloadScripts, true}, Request::ReloadScripts},
    {{kGetContexts, true}, Request::GetContexts},
    {{kGetInternalScript, true}, Request::GetInternalScript},
    {{kDisassemble, true}, Request::Disassemble},
    {{kToggleBreakpointPrefix, false}, Request::ToggleBreakpoint},
    {{kContinueContextPrefix, false}, Request::ContinueContext},
    {{kGetCallStackPrefix, false}, Request::GetCallStack},
    {{kGetGlobals, true}, Request::GetGlobals},
    {{kBreakAll, true}, Request::BreakAll},
    {{kDeleteAllBreakpoints, true}, Request::DeleteAllBreakpoints},
    {{kResumeAll, true}, Request::ResumeAll},
    {{kGetFiles, true}, Request::GetFiles},
    {{kStepOverPrefix, false}, Request::StepOver},
    {{kStepIntoPrefix, false}, Request::StepInto},
    {{kStepOutPrefix, false}, Request::StepOut},
};

// Kept apart from the requests, so a text is judged only against the direction the caller asks
// for. The quit row matches by prefix, so text after it does not change the result.
const Entry<Answer> kAnswers[] = {
    {{kProjectFolderAnswer, false}, Answer::ProjectFolder},
    {{kDebugOutputAnswer, false}, Answer::DebugOutput},
    {{kClearErrors, true}, Answer::ClearErrors},
    {{kErrorAnswer, false}, Answer::Error},
    {{kFileAnswer, false}, Answer::File},
    {{kInternalScriptAnswer, false}, Answer::InternalScript},
    {{kDisassemblyAnswer, false}, Answer::Disassembly},
    {{kGetFilesAnswer, false}, Answer::GetFiles},
    {{kGotoDefinitionAnswer, false}, Answer::GotoDefinition},
    {{kDebugBreakAnswer, false}, Answer::DebugBreak},
    {{kDebugContinueAnswer, false}, Answer::DebugContinue},
    {{kGetContextsAnswer, false}, Answer::GetContexts},
    {{kGetGlobalsAnswer, false}, Answer::GetGlobals},
    {{kQuit, false}, Answer::Quit},
    {{kGetCallStackAnswer, false}, Answer::GetCallStack},
    {{kInvalidBreakpointAnswer, false}, Answer::InvalidBreakpoint},
};

bool Matches(const String& message, const Name& name)
{
    return name.whole ? message.EqualsCStr(name.text) : message.StartsWithCStr(name.text);
}

// N is deduced from the table, so a new row needs no count kept elsewhere. The first matching row
// decides, and a message that matches none gives Kind::None.
template <typename Kind, size_t N>
Kind Classify(const String& message, const Entry<Kind> (&table)[N])
{
    for (const Entry<Kind>& entry : table)
        if (Matches(message, entry.name))
            return entry.kind;
    return Kind::None;
}

String Joined(const char* head, const String& a)
{
    String text = String::StringFromCStr(head);
    text.Append(a);
    return text;
}

// Only a and b get a line feed between them; a separator between head and a has to be part of
// head.
String JoinedLines(const char* head, const String& a, const String& b)
{
    String text = Joined(head, a);
    text.AppendCStr("\n");
    text.Append(b);
    return text;
}

String Decimal(int32_t value)
{
    return String::Printf("%d", value);
}

} // namespace

Request ClassifyRequest(const String& message)
{
    return Classify(message, kRequests);
}

Answer ClassifyAnswer(const String& message)
{
    return Classify(message, kAnswers);
}

// An index outside the fields, negative ones included, gives the shared empty string, so callers
// need no count check. A reference to a real field lasts only until the fields change, as in the
// next Split into the same message.
const String& Message::Field(int32_t index) const
{
    static const String empty;
    return index >= 0 && index < fields.Count() ? fields[index] : empty;
}

// A missing field is converted like an empty one, so the result cannot tell the two apart.
int32_t Message::Number(int32_t index) const
{
    return ReadNumber(Field(index));
}

int32_t ReadNumber(const String& field)
{
    // strtol takes the leading blanks and the sign, stops at the first other
    // character and saturates; ToInt then clamps to 32 bits.
    return field.ToInt();
}

// The text must not be the message's own name or one of its fields, because both are overwritten
// while the text is still being read.
void Split(const String& text, bool keepEmpty, Message& message)
{
    message.fields.Clear();
    int32_t end = text.FindChar('\n');
    if (end < 0) {
        message.name = text;
        return;
    }
    message.name = text.Mid(0, end);
    int32_t length = text.Length();
    int32_t begin = end + 1;
    for (;;) {
        int32_t at = text.FindChar('\n', begin);
        int32_t stop = at < 0 ? length : at;
        // After the name, "n\na\n\nb" gives a, an empty field and b with keepEmpty, but a and b
        // without it, so b moves from index 2 to 1. A final line feed adds one empty field only
        // with keepEmpty.
        if (keepEmpty || stop > begin)
            message.fields.Add(text.Mid(begin, stop - begin));
        if (at < 0)
            return;
        begin = at + 1;
    }
}

String GetCallStackRequest(const String& context)
{
    String text = Joined(kGetCallStackPrefix, context);
    text.AppendCStr("\n");
    return text;
}

String StepOverRequest(const String& context) { return Joined(kStepOverPrefix, context); }
String StepIntoRequest(const String& context) { return Joined(kStepIntoPrefix, context); }
String StepOutRequest(const String& context) { return Joined(kStepOutPrefix, context); }
String ContinueContextRequest(const String& context) { return Joined(kContinueContextPrefix, context); }
String SavedFileRequest(const String& path) { return Joined(kSavedFilePrefix, path); }
String QueryFileRequest(const String& path) { return Joined(kQueryFilePrefix, path); }

String ToggleBreakpointRequest(const String& path, int32_t line)
{
    return JoinedLines(kToggleBreakpointPrefix, path, Decimal(line));
}

// The character goes before the line here, while GotoDefinitionAnswer puts the line before the
// column.
String GotoDefinitionRequest(const String& path, int32_t character, int32_t line)
{
    String text = JoinedLines(kGotoDefinitionPrefix, path, Decimal(character));
    text.AppendCStr("\n");
    text.Append(Decimal(line));
    return text;
}

String ProjectFolderAnswer(const String& folder) { return Joined(kProjectFolderAnswer, folder); }
String DebugContinueMessage(const String& context) { return Joined(kDebugContinueAnswer, context); }
// The content comes last, so its own line feeds cannot displace the path; Split spreads it over
// several fields.
String FileAnswer(const String& path, const String& content) { return JoinedLines(kFileAnswer, path, content); }
String TextAnswer(const char* header, const String& text) { return Joined(header, text); }

String DebugOutputMessage(const String& text)
{
    String message = Joined(kDebugOutputAnswer, text);
    message.AppendCStr("\n");
    return message;
}

// The level follows the text, so each line feed within the text moves the level one field further
// back.
String ErrorMessage(const String& file, int32_t line, int32_t column, const String& text, int32_t level)
{
    String message = JoinedLines(kErrorAnswer, file, Decimal(line));
    message.AppendCStr("\n");
    message.Append(Decimal(column));
    message.AppendCStr("\n");
    message.Append(text);
    message.AppendCStr("\n");
    message.Append(Decimal(level));
    return message;
}

String GotoDefinitionAnswer(const String& file, int32_t line, int32_t column)
{
    String text = JoinedLines(kGotoDefinitionAnswer, file, Decimal(line));
    text.AppendCStr("\n");
    text.Append(Decimal(column));
    return text;
}

String DebugBreakMessage(const String& context, int32_t line, const String& file)
{
    String text = JoinedLines(kDebugBreakAnswer, context, Decimal(line));
    text.AppendCStr("\n");
    text.Append(file);
    return text;
}

// The line is passed on as text, without a conversion to a number and back.
String InvalidBreakpointAnswer(const String& file, const String& line)
{
    String text = JoinedLines(kInvalidBreakpointAnswer, file, line);
    text.AppendCStr("\n");
    return text;
}

// Every entry is ended, not separated, by a line feed: entries a and b give the header, then
// "a\nb\n". An empty list gives the header alone.
String ListAnswer(const char* header, const Array<String>& lines)
{
    String text = String::StringFromCStr(header);
    for (int32_t i = 0; i < lines.Count(); i++) {
        text.Append(lines[i]);
        text.AppendCStr("\n");
    }
    return text;
}

} // namespace DebugLinkMessages
