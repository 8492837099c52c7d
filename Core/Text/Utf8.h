// The character layer under String: decoding and encoding single code points,
// the code-point iterator that strings and views hand out, and conversions
// between UTF-8, UTF-16 and the single-byte code pages (Core/Text/CodePages.h).
// Text is effectively limited to the Basic Multilingual Plane: conversion to
// UTF-16 turns code points above U+FFFF into '?', and conversion from UTF-16
// encodes every unit on its own (a surrogate pair gives two 3-byte forms).
// Every conversion writes at most its output size; an output size of 0 or
// less only counts. Malformed input never reads past the given end.
#pragma once

#include <cstdint>

// Decodes the code point at *position; -1 for an invalid or cut sequence.
// At the end, or on a byte that cannot start a sequence, the position stays;
// otherwise it moves past every byte consumed, the offending one included.
// Overlong forms and surrogate values are not rejected.
int32_t Utf8Decode(const char** position, const char* end);

// Writes the shortest UTF-8 form (1 to 6 bytes, up to 0x7FFFFFFF) and returns
// its length, or 0 when it does not fit. A negative code point writes '?'.
int32_t Utf8Encode(int32_t codePoint, char* output, char* outputEnd);

// 0 for a negative value, else the length of the form Utf8Encode writes.
int32_t Utf8EncodedLength(int32_t codePoint);

// Walks a text code point by code point. Invalid bytes give '?' and stay
// inside exactly one code point, so the count never exceeds the byte length.
struct Utf8Iterator {
    const char* position; // first byte of the current code point; null at the end
    const char* end;
    int32_t codePoint;
    int32_t charIndex;
    int32_t byteOffset;
    int32_t byteLength;

    // On the first code point of [begin, end), or the end iterator when empty.
    static Utf8Iterator Begin(const char* begin, const char* end);
    static Utf8Iterator End() { return Utf8Iterator{nullptr, nullptr, 0, -1, 0, 0}; }

    bool AtEnd() const { return position == nullptr; }
    void Next();
};

// The default code page starts as UTF-8; setting 0 selects UTF-8 as well.
void SetDefaultCodePage(int32_t codePage);
int32_t GetDefaultCodePage();

// Text in a code page to UTF-8; returns the bytes written (or counted).
int32_t ConvertToUtf8(const char* bytes, int32_t count, char* output, int32_t outputSize, int32_t codePage);

// UTF-8 or a single-byte code page to UTF-16 units; returns the units written
// (or counted).
int32_t ConvertToWide(const char* bytes, int32_t count, char16_t* output, int32_t outputSize, int32_t codePage);

// UTF-16 units to UTF-8 or a single-byte code page; returns the bytes written
// (or counted).
int32_t ConvertWideToBytes(const char16_t* units, int32_t count, char* output, int32_t outputSize, int32_t codePage);
