// Token kinds of Orlim sources as the parser tests them: the operator kinds
// of the tokenizer (7 to 66) and the script keyword kinds (above 66).
#pragma once

#include "Core/Lex/TokenStream.h"

// Gives each token kind a fixed int32_t value, so the parser can compare a token's kind with a
// named constant. Kinds below 7 are the end mark, literals and identifiers; punctuation and
// operators follow, then keywords. Each value is written out because these numbers must agree with
// those the token stream delivers: a changed number makes the parser test for a different token.
// The numbering has gaps, such as 20 between the closing parenthesis and the comma, so it can't be
// treated as a dense range.
enum ScriptToken : int32_t {
    Tok_End = 0, Tok_Char = 1, Tok_Integer = 2, Tok_Float = 3, Tok_Ident = 4, Tok_String = 5, Tok_NameLit = 6,
    Tok_Dot = 7, Tok_DotDot = 8, Tok_DotStar = 9, Tok_Ellipsis = 10, Tok_Colon = 11, Tok_Scope = 12,
    Tok_Semicolon = 13, Tok_OpenBrace = 14, Tok_CloseBrace = 15, Tok_OpenBracket = 16, Tok_CloseBracket = 17,
    Tok_OpenParen = 18, Tok_CloseParen = 19, Tok_Comma = 21, Tok_Plus = 22, Tok_PlusAssign = 23,
    Tok_Increment = 24, Tok_Minus = 25, Tok_MinusAssign = 26, Tok_Decrement = 27, Tok_Arrow = 28,
    Tok_ArrowStar = 29, Tok_Star = 30, Tok_StarAssign = 31, Tok_Slash = 32, Tok_SlashAssign = 33,
    Tok_Percent = 34, Tok_PercentAssign = 35, Tok_Shl = 36, Tok_ShlAssign = 37, Tok_Shr = 38,
    Tok_ShrAssign = 39, Tok_Shr3 = 40, Tok_Shr3Assign = 41, Tok_Amp = 42, Tok_AmpAssign = 43, Tok_AndAnd = 44,
    Tok_Pipe = 45, Tok_PipeAssign = 46, Tok_OrOr = 47, Tok_Caret = 48, Tok_CaretAssign = 49, Tok_Bang = 50,
    Tok_Tilde = 51, Tok_Question = 52, Tok_Assign = 53, Tok_Eq = 54, Tok_Neq = 55, Tok_Eq3 = 56, Tok_Neq3 = 57,
    Tok_Lt = 58, Tok_Leq = 59, Tok_Gt = 60, Tok_Geq = 61, Tok_Spaceship = 62, Tok_Swap = 63, Tok_Hash = 64,
    Tok_ColonAssign = 65, Tok_FatArrow = 66,
    // Keywords whose plain name is taken by a kind below 7 carry the suffix Type: Tok_Char is 1
    // and Tok_CharType is 96, and likewise for Float and String. Mixing up such a pair still
    // compiles.
    Tok_This = 88, Tok_Void = 90, Tok_Bool = 91, Tok_Byte = 92, Tok_SByte = 93, Tok_Short = 94,
    Tok_UShort = 95, Tok_CharType = 96, Tok_Int = 97, Tok_UInt = 98, Tok_Long = 99, Tok_ULong = 100,
    Tok_FloatType = 101, Tok_Double = 102, Tok_StringType = 104, Tok_True = 105, Tok_False = 106,
    Tok_New = 107, Tok_Null = 109, Tok_Const = 110, Tok_Constexpr = 111, Tok_Raw = 112, Tok_Weak = 113,
    Tok_Namespace = 114, Tok_Native = 115, Tok_Static = 116, Tok_Transient = 117, Tok_Final = 118,
    Tok_Public = 119, Tok_Protected = 120, Tok_Private = 121, Tok_Override = 122, Tok_Cast = 123,
    Tok_Sizeof = 124, Tok_Offsetof = 125, Tok_Bitsizeof = 126, Tok_Bitoffsetof = 127, Tok_Alignof = 128,
    Tok_Typeid = 129, Tok_Auto = 130, Tok_Import = 131, Tok_Format = 135, Tok_Intrinsic = 136,
    Tok_AssertMod = 137, Tok_Inline = 138, Tok_NoCopy = 140, Tok_NoTemp = 141, Tok_NoBounds = 142,
    Tok_NoInit = 143, Tok_Typedef = 144, Tok_Using = 145, Tok_Editable = 147, Tok_Placeable = 148,
    Tok_Latent = 149, Tok_State = 150, Tok_StateBreak = 153, Tok_NonTrivial = 154, Tok_NoDiscard = 155,
    Tok_MaybeUnused = 156, Tok_ThreadUnsafe = 157, Tok_ThreadCall = 158, Tok_StaticAssert = 162,
    // These three stand out of numeric order: 72, 83 and 87 lie below Tok_This at 88, so the first
    // keyword listed is not the lowest one.
    Tok_Class = 72, Tok_Struct = 83, Tok_Enum = 87,
};
