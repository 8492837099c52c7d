// The texts of the script debugger link: every request the debugger (Lintrel)
// sends to the game, every answer and pushed message the game sends back, and
// the one splitter both ends use to read a message into its name and fields.
//
// A message is one text without a terminator. Its first line (up to the first
// LF) is its name, the later lines are its fields. Some readers keep empty
// lines, others drop them; `Split` does either and counts the fields. Numbers
// in fields are decimal: leading blanks and a sign are allowed, reading stops
// at the first other character, no digits read as 0 and a digit run past the
// 32-bit range is clamped. Builders join texts without printf, so a path or
// context name with '%' or NUL bytes goes out exactly as given.
//
// Pure functions on `String`; safe on any thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

namespace DebugLinkMessages {

// Requests that are the whole message.
constexpr const char* kGetProjectFolder = "get_project_folder";
constexpr const char* kGetFiles = "getfiles";
constexpr const char* kGetInternalScript = "getinternalscript";
constexpr const char* kGetContexts = "getcontexts";
constexpr const char* kGetGlobals = "getglobals";
constexpr const char* kBreakAll = "break_all";
constexpr const char* kDisassemble = "disassemble";
constexpr const char* kResumeAll = "resume_all";
constexpr const char* kDeleteAllBreakpoints = "delete_all_breakpoints";
constexpr const char* kReloadScripts = "reload_scripts";
constexpr const char* kReloadShaders = "reload_shaders";

// Prefixes of requests with arguments.
constexpr const char* kSavedFilePrefix = "saved_file ";
constexpr const char* kQueryFilePrefix = "query_file\n";
constexpr const char* kGotoDefinitionPrefix = "goto_definition\n";
constexpr const char* kToggleBreakpointPrefix = "toggle_breakpoint\n";
constexpr const char* kContinueContextPrefix = "continue_context\n";
constexpr const char* kGetCallStackPrefix = "getcallstack\n";
constexpr const char* kStepOverPrefix = "step_over\n";
constexpr const char* kStepIntoPrefix = "step_into\n";
constexpr const char* kStepOutPrefix = "step_out\n";

// Names of the game's answers and pushed messages, as prefixes; "clear_errors"
// alone must be the whole message.
constexpr const char* kProjectFolderAnswer = "project_folder\n";
constexpr const char* kDebugOutputAnswer = "debug_output\n";
constexpr const char* kClearErrors = "clear_errors";
constexpr const char* kErrorAnswer = "error\n";
constexpr const char* kFileAnswer = "file\n";
constexpr const char* kInternalScriptAnswer = "internalscript\n";
constexpr const char* kDisassemblyAnswer = "disassembly\n";
constexpr const char* kGetFilesAnswer = "getfiles\n";
constexpr const char* kGotoDefinitionAnswer = "goto_definition\n";
constexpr const char* kDebugBreakAnswer = "debug_break\n";
constexpr const char* kDebugContinueAnswer = "debug_continue\n";
constexpr const char* kGetContextsAnswer = "getcontexts\n";
constexpr const char* kGetGlobalsAnswer = "getglobals\n";
constexpr const char* kQuit = "quit\n";
constexpr const char* kGetCallStackAnswer = "getcallstack\n";
constexpr const char* kInvalidBreakpointAnswer = "invalid_breakpoint\n";

// Section markers inside a call-stack answer.
constexpr const char* kLocalsMarker = "=== locals: ===";
constexpr const char* kThisMarker = "=== this: ===";
constexpr const char* kCallStackMarker = "=== call stack: ===";

// Requests, in the order the game tests them; the first that matches wins.
enum class Request {
    None,
    SavedFile,
    ReloadShaders,
    QueryFile,
    GetProjectFolder,
    GotoDefinition,
    ReloadScripts,
    GetContexts,
    GetInternalScript,
    Disassemble,
    ToggleBreakpoint,
    ContinueContext,
    GetCallStack,
    GetGlobals,
    BreakAll,
    DeleteAllBreakpoints,
    ResumeAll,
    GetFiles,
    StepOver,
    StepInto,
    StepOut,
};

// The game's messages, in the order the debugger tests them.
enum class Answer {
    None,
    ProjectFolder,
    DebugOutput,
    ClearErrors,
    Error,
    File,
    InternalScript,
    Disassembly,
    GetFiles,
    GotoDefinition,
    DebugBreak,
    DebugContinue,
    GetContexts,
    GetGlobals,
    Quit,
    GetCallStack,
    InvalidBreakpoint,
};

Request ClassifyRequest(const String& message);
Answer ClassifyAnswer(const String& message);

// A message read into its name and fields.
struct Message {
    String name;
    Array<String> fields;

    int32_t FieldCount() const { return fields.Count(); }
    // The field, or an empty text past the end.
    const String& Field(int32_t index) const;
    // The field read as a decimal number; 0 past the end.
    int32_t Number(int32_t index) const;
};

// Splits at LF. The name is the text before the first LF (the whole text when
// there is none, which then has no fields). With keepEmpty, every line after
// the name is a field, so "name\n" has one empty field; without, empty lines
// are dropped.
void Split(const String& text, bool keepEmpty, Message& message);
int32_t ReadNumber(const String& field);

// Request builders.
String GetCallStackRequest(const String& context);                          // "getcallstack\n%s\n"
String StepOverRequest(const String& context);                              // "step_over\n%s"
String StepIntoRequest(const String& context);                              // "step_into\n%s"
String StepOutRequest(const String& context);                               // "step_out\n%s"
String ContinueContextRequest(const String& context);                       // "continue_context\n%s"
String ToggleBreakpointRequest(const String& path, int32_t line);           // "toggle_breakpoint\n%s\n%d"
String SavedFileRequest(const String& path);                                // "saved_file %s"
// The character index comes before the line here; the answer has the line first.
String GotoDefinitionRequest(const String& path, int32_t character, int32_t line);  // "goto_definition\n%s\n%d\n%d"
String QueryFileRequest(const String& path);                                // "query_file\n%s"

// Answer and push builders.
String ProjectFolderAnswer(const String& folder);                           // "project_folder\n%s"
String DebugOutputMessage(const String& text);                              // "debug_output\n%s\n"
// Level: a warning's level, -1 for an error.
String ErrorMessage(const String& file, int32_t line, int32_t column, const String& text, int32_t level);
String FileAnswer(const String& path, const String& content);               // "file\n%s\n%s"
String GotoDefinitionAnswer(const String& file, int32_t line, int32_t column);  // "goto_definition\n%s\n%d\n%d"
String DebugBreakMessage(const String& context, int32_t line, const String& file);  // "debug_break\n%s\n%d\n%s"
String DebugContinueMessage(const String& context);                         // "debug_continue\n%s"
// "invalid_breakpoint\n" then the file and line fields as the request had them.
String InvalidBreakpointAnswer(const String& file, const String& line);
// The header (one of the answer names) followed by "%s\n" per line: the
// context, globals, call-stack, file list and disassembly answers.
String ListAnswer(const char* header, const Array<String>& lines);
// The header followed by a text as it is: the internal script answer.
String TextAnswer(const char* header, const String& text);

} // namespace DebugLinkMessages
