// ScriptCompiler: the front of the Orlim compiler. It holds everything that
// exists only while sources are compiled (the syntax tree, the scopes, the
// interned names, the macro table, the token streams) and runs the stages:
// parsing of each source with its imports, then code generation into a
// ScriptProgram in fixed phases over the tree.
//
// Parse errors go to the error delegate with the position of the current
// token; while the parser speculates (speculationDepth > 0) they are dropped,
// except ReportAtCurrent and the nesting limit. The first reported error ends
// the parse of a source. The compiler owns the tree, the scopes and the
// streams; it does not own the program it fills. One thread compiles.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/MacroTokenStream.h"
#include "Core/Lex/TokenStream.h"
#include "script/compiler/AstNode.h"
#include "script/compiler/NamedScope.h"

#include <atomic>
#include <cstdint>

class AstCall;
class CompileContext;
class StringBuilder;
class Stream;

class ScriptCompiler {
public:
    // Nesting of parse routines at which a construct is refused.
    static constexpr int32_t kMaxParseDepth = 1024;
    // Tokens the parser can step back over: long enough for any statement
    // that is first tried as a declaration and then re-read as an expression.
    static constexpr int32_t kTokenRingSize = 8192;
    // Deepest tree accepted, counting every node on a path. Iterative binary,
    // assignment, prefix and postfix chains cost no parse nesting, yet the
    // passes over the tree recurse once per level; this keeps them within
    // the stack. A chain longer than this is refused at the operator that
    // passes the bound; the depth of a whole outermost expression, chains
    // inside chains included, is checked once it is built.
    static constexpr int32_t kMaxTreeDepth = 4096;

    ScriptCompiler();
    ~ScriptCompiler();
    ScriptCompiler(const ScriptCompiler&) = delete;
    ScriptCompiler& operator=(const ScriptCompiler&) = delete;

    void SetLexerOption(bool option) { lexerOption = option; }

    // Parses one source and every file it imports; returns the source's
    // AST_PROGRAM node (not yet in the tree) or null.
    AstNode* AddSource(Stream& stream, const String& name, double* ioSeconds);
    bool AppendToRoot(AstNode* node);
    // Binds the whole tree in repeated passes; true when every node is
    // resolved. Left-over names are reported unless silent.
    bool Resolve(bool silent);
    bool GenerateCode(ScriptProgram& program);
    // ---- Resolution steps (ScriptCompilerResolve.cpp) ----
    // Puts each "replace_class" declaration in the place of the class it
    // names as its base; false after an error.
    bool ReplaceClasses(CompileContext& context);
    bool InstantiateTemplates(CompileContext& context);
    // The instance name of a template use: baseName, "<", the arguments'
    // qualifiers and type texts joined by ",", ">" (TemplateInstances.cpp).
    // *dependent is set when an argument names an enclosing template's
    // parameter.
    bool MakeTemplateName(CompileContext& context, const String& baseName, StringBuilder& out, AstNode* use,
                          bool* dependent);

    // Generates a call of an operator or accessor function with the first
    // operandCount children of source as its arguments (by reference: the
    // address of its reference result); false after an error (CallNodes.cpp).
    static bool GenerateOperatorCall(int32_t operandCount, CompileContext& context, AstNode* source, AstNode* function,
                                     bool byReference);

    // Gives a compile context the members scopes of strings and arrays.
    void CopyBuiltinScopes(CompileContext& context) const;

    // ---- Diagnostics ----
    void Report(const char* message, const SourcePosition& position);
    // Reports at the current token even while speculating; returns false.
    bool ReportAtCurrent(const char* message);
    bool Expect(bool condition, const char* message);
    // Reports at the token just taken (the stream steps back over it).
    bool ExpectPrevious(bool condition, const char* message);
    void Warn(const char* message, const SourcePosition& position, int32_t number);
    bool CheckDepth(int32_t depth);
    // False, after reporting at the operator, once a chain of operators
    // (one tree level each) has more than kMaxTreeDepth links.
    bool CheckChainLength(int32_t links, const SourcePosition& at);

    // ---- Nodes and names ----
    AstNode* NewNode(int16_t kind, const SourcePosition& position);
    AstNode* NewIdentifier(const String& name, const SourcePosition& position);
    String Intern(const char* text, int32_t length);
    String Intern(const String& text);
    NamedScope* DeclareNamedScope(const String& name);
    bool DeclareSymbol(const String& name, AstNode* node, bool constructorFlag);
    bool DeclareLabel(const String& name, AstNode* label);

    // ---- Parsing ----
    // Binds a source text to fresh token streams; false with a message.
    bool BeginSource(Stream& stream, const String& name, double* ioSeconds);
    AstNode* ParseTopLevel(int32_t depth, const String& fileName);
    AstNode* ParseExpression(int32_t depth);
    AstNode* ParseAssignment(int32_t depth);
    AstNode* ParseUnary(int32_t depth);
    AstNode* ParsePrimary(int32_t depth, bool noPostfix);
    AstNode* ParsePostfix(AstNode* operand, int32_t depth);
    AstNode* MakeLiteral(const Token& token);
    AstNode* ParseInitializerList(int32_t depth);
    AstNode* ParseBraceLiteral(int32_t depth);
    AstNode* ParseIdentifier(int32_t depth);
    AstNode* ParseQualifiedName(int32_t depth);
    // A full type. resetAngles clears the pending closing angles first; the
    // element type of "array" and template arguments after the first keep them.
    AstNode* ParseType(int32_t depth, uint64_t inherited = 0, bool resetAngles = true);
    AstNode* ParseBasicType(int32_t depth, uint64_t inherited);
    // The node of a builtin type word or "auto"; null for other tokens.
    AstNode* MakeBuiltinType(const Token& token);
    // Wraps type in the array suffixes that follow ("[n]", "[]", "*").
    AstNode* ParseArraySuffix(AstNode* type, int32_t depth);
    bool ParseTemplateArgs(AstNode* name, int32_t depth, bool resetAngles);
    // A struct or class name with its optional template parameter names.
    AstNode* ParseTemplateParams(int32_t depth);
    // After "(": the parameters up to and including ")".
    AstNode* ParseParameterList(int32_t depth);
    AstNode* ParseTypedef(int32_t depth);
    AstNode* ParseUsing(int32_t depth);
    AstNode* ParseStaticAssert(int32_t depth);
    uint64_t ParseModifiers(bool allowReference);
    // The modifier bits of a keyword token; 0 for other tokens.
    static uint64_t ModifierBits(int32_t token);
    // Declarations that start with a type, "class", "struct" or "enum".
    AstNode* ParseDeclaration(uint64_t modifiers, int32_t depth);
    static bool StartsDeclaration(const Token& token);
    // What follows the leading type of a declaration; takes the type over.
    AstNode* ParseDeclarator(AstNode* type, int32_t depth);
    // The body of a struct, class or enum; false (node freed) after an error.
    bool ParseStructOrClass(AstNode* node, int32_t depth);
    bool ParseEnum(AstNode* node, int32_t depth);

    // ---- Declarators, functions and variable lists ----
    // At "(" after the return type and name: the whole function (AST_FUNC)
    // with its parameters, trailing modifiers and body; null after an error.
    AstNode* ParseFunction(AstNode* returnType, AstNode* name, int32_t depth);
    // At "=>": the body of an expression-bodied function.
    AstNode* ParseArrowBody(int32_t depth, AstNode* returnType, const String& functionName);
    // After a type and the first name: the declarator list, or for hoisted
    // state variables the block that replaces it; takes type and name over.
    AstNode* ParseVarDeclList(AstNode* type, AstNode* name, int32_t depth, bool inCondition, bool initializerRequired);
    AstNode* ParseVarDeclarators(AstNode* type, AstNode* name, int32_t depth, bool inCondition,
                                 bool initializerRequired);
    // One statement-level declaration or expression; for a declaration after
    // statements, the implicit block that holds the rest of the block.
    AstNode* ParseDeclarationOrExpression(int32_t depth, bool inCondition, bool initializerRequired);
    // Binds each out-of-class method definition (void A::f() { }) to its
    // declaration; false when a definition cannot be merged.
    bool BindOutOfClassMethods(CompileContext& context);
    // Compile-context reporters that pass messages to errorDelegate and
    // warningDelegate; user is the compiler.
    static void ForwardCodeError(void* user, const String& message, const SourcePosition* position, int32_t number);
    static void ForwardCodeWarning(void* user, const String& message, const SourcePosition* position, int32_t number);

    // ---- Statements (ParseStatement.cpp) ----
    AstNode* ParseBlock(int32_t depth, bool functionBody, bool startAtCurrent, bool stateFunction,
                        const String& functionName, bool keepEndToken, bool implicitBlock);
    AstNode* ParseFunctionBody(int32_t depth, bool stateFunction, const String& functionName);
    AstNode* ParseImplicitBlock(int32_t depth);
    AstNode* ParseStatement(int32_t depth);
    bool ParseReturnValue(int32_t depth, AstNode* returnNode);
    AstNode* ParseSwitchBody(int32_t depth, bool breakMode);
    // Whether the innermost open block already holds a statement: a local
    // declaration after statements begins an implicit block.
    bool BlockHasStatements() const { return openBlocks.count > 0 && openBlocks.Last().hasStatements; }
    struct OpenBlock {
        NamedScope* scope;
        bool hasStatements;
        bool implicitBlock;
    };
    Array<OpenBlock> openBlocks;

    // ---- Preprocessor ----
    void PrepareMacroStream();
    // Handles one directive after its `macro` keyword; false after an error.
    bool HandleDirective(int32_t depth, bool skipping);
    bool IsConditionActive() const;
    bool ParseLineDirective(int32_t line);
    // Replaces the pending attribute list; false after an error.
    bool ParseAttributeList();

    // Token access for the parse routines.
    const Token* Peek(int32_t ahead = 0) { return macroStream->PeekToken(ahead); }
    const Token* Next() { return macroStream->GetToken(); }
    bool SkipIf(int32_t kind) { return macroStream->SkipIf(kind); }
    int32_t PeekKind(int32_t ahead = 0) { return Peek(ahead)->kind; }
    // Steps back; on failure reports "statement too long" and returns false.
    bool StepBack(int32_t count);
    SourcePosition CurrentPosition();
    static SourcePosition PositionOf(const Token* token)
    {
        SourcePosition position;
        position.column = token->column;
        position.line = token->line;
        position.file = token->file;
        return position;
    }
    // A token delivered once the input is exhausted (the "}" that closes a
    // brace-less namespace or class), and the withdrawal of the last one.
    void QueueToken(int32_t kind, const char* text);
    void DropQueuedToken();
    // The int constant 0 that dereferences and "->" index with.
    AstNode* MakeZeroIndex(const SourcePosition& position);

    Delegate<void(const String&, const SourcePosition&)> errorDelegate;
    Delegate<void(const String&, const SourcePosition&, int32_t)> warningDelegate;
    Delegate<void(const String&)> compilingDelegate;
    Delegate<void(int32_t)> resolvedDelegate;

    MacroTable macros;
    HashSet<String> internedNames;
    OwnPtr<MacroTokenStream> macroStream;
    OwnPtr<TokenStream> tokenStream;
    AstNode* root = nullptr;
    RefPtr<NamedScope> globalScope;
    NamedScope* currentScope = nullptr;
    AstNode* currentFile = nullptr;
    uint64_t currentMemberModifiers = 0;
    NamedScope* scalarMembers = nullptr;
    NamedScope* stringMembers = nullptr;
    NamedScope* staticArrayMembers = nullptr;
    NamedScope* arrayViewMembers = nullptr;
    NamedScope* dynamicArrayMembers = nullptr;
    Array<AstNode*> nativePropertyNodes;
    int32_t speculationDepth = 0;
    // Expression parses under way; the outermost one checks the tree depth.
    int32_t expressionNesting = 0;
    int32_t pendingClosingAngles = 0;
    std::atomic<int32_t> specialFunctionCounter{0};
    std::atomic<int32_t>* specialFunctionCounterInUse = &specialFunctionCounter;
    HashSet<String> parsedFiles;
    Array<String> pendingImports;
    Array<uint8_t> sourceBuffer;
    RefPtr<MemoryStream> sourceStream;
    Array<Token> pendingAttributes;
    OwnPtr<ScriptProgram> directiveProgram;
    bool lexerOption = false;
    int32_t openClassCount = 0;
    StackArray<int32_t, 32> conditionalStack;
    int32_t skippedConditionalDepth = 0;
    bool pointerSyntax = true;
    // A reported error ends the source; later failures stay silent.
    bool sourceFailed = false;
    SourcePosition lastSourceEnd;
    // Classes declared with the "replace_class" attribute.
    Array<AstNode*> replaceClasses;
    // The program behind the resolution context, made on first use.
    OwnPtr<ScriptProgram> resolutionProgram;
    // Template-argument attempts that failed, by start token and pending
    // closing angles: the same attempt fails again, so it is not re-run.
    HashSet<int64_t> failedTemplateAttempts;
    // The struct or class whose body is being parsed ("__self" names it).
    String selfClassName;
    void SetSelfClassName(const String& name);

private:
    void MakeBuiltinMembers();
    bool ReportRedefinition(const String& name, const AstNode* node);
    AstNode* ParseBinaryLevel(int32_t level, int32_t depth);
    // Frees and refuses an outermost expression deeper than kMaxTreeDepth.
    AstNode* BoundTreeDepth(AstNode* expression);
    bool ParseNamespace(AstNode*& container, Array<struct NamespaceEntry>& stack);
    bool RunDirective(int32_t depth, bool skipping);
    bool SkipInactive(bool active, int32_t depth, bool noPush);
    bool ParseCondition(int32_t depth, int32_t* value);
    int32_t EvaluateCondition(AstNode* expression);
    bool ParseMacroParameters(Array<Token>& parameters);
    bool ParseMacroDefinition(bool skipping);
    bool TryTemplateArgs(AstNode* name, int32_t depth);
    void TakeClosingAngle();
    NamedScope* EnclosingClassScope() const;
    bool ParseNameComponent(AstNode*& result, int32_t depth);
    AstNode* ParseTypeSuffixes(AstNode* type, int32_t depth);
    AstNode* ParseContainerType(int32_t depth, uint64_t flags);
    AstNode* ParseFunctionType(AstNode* type, int32_t depth);
    AstNode* ParseParameter(int32_t depth);
    uint64_t MemberModifiers() const;
    AstNode* FinishTypedef(AstNode* node, AstNode* type, AstNode* name);
    AstNode* MakeLifetimeType(uint64_t bit);
    AstNode* ParseTypeLedDeclaration(uint64_t modifiers, int32_t depth);
    bool ParseTopLevelItem(AstNode*& container, Array<struct NamespaceEntry>& stack, int32_t depth);
    AstNode* ParseCast(int32_t depth);
    AstNode* ParseOperand(int32_t depth, bool* waits);
    bool ParseListElement(class AstInitializerList* list, int32_t depth);
    bool ParseImport(AstNode* container);
    bool ParseCallArguments(AstCall* call, int32_t depth);
    bool GenerateGlobalConstructor(ScriptProgram& program, CompileContext& context);
    bool WalkStaticInit(AstNode* node, ScriptProgram& program);
    AstNode* ParseSource(Stream& stream, const String& name, double* ioSeconds);
    bool RetryUnresolved(Array<AstNode::Unresolved>& pending, CompileContext& context, int32_t* passes,
                         int32_t limit);
    int32_t DropUnresolvedTemplateMethods();
    void ReportUnresolved();
    static int32_t PassLimit(AstNode* root);
    AstNode* ParseOperatorName(int32_t depth, bool* plainName);
    void NumberModuleFunction(AstNode* name);
    bool RegisterFunction(AstNode* function, bool isOperator, bool constructor);
    AstNode* ParseFunctionDeclarator(AstNode* type, AstNode* name, bool constructor, bool destructor, bool isOperator,
                                     int32_t depth);
    bool DeclareParameters(AstNode* parameters);
    AstNode* ParseFunctionBodyOf(AstNode* returnType, AstNode* name, uint64_t modifiers, int32_t depth);
    bool ParseBitfield(AstNode* list, AstNode* declaration, int32_t depth);
    bool ParseAccessor(const String& property, int32_t depth);
    bool ParseVirtualProperty(AstNode* list, AstNode* declaration, int32_t depth);
    bool HoistStateVariable(AstNode* declaration, NamedScope* target, const String& function, AstNode* block);
    AstNode* HoistStateVariables(AstNode* list);
    void ReportFurthestError(int64_t start, int32_t depth, bool inCondition, bool initializerRequired);
    AstNode* ParseAutoDeclaration(AstNode* name, int32_t depth, bool inCondition, bool initializerRequired);
    AstNode* TryDeclarationFirst(int32_t depth, bool inCondition, bool initializerRequired, bool* implicitBlock);
};

// Deepest chain of nodes below node (node counts 1), walked without recursion.
int32_t TreeDepth(const AstNode* node);
