// Shared pieces of the JIT encoder and register cache tests: an emitter whose
// instruction hook only counts (the JIT's own hook comes with the JIT
// object), and the system disassembler (objdump) and capstone run once over
// a whole blob of code, and the listing of a translated program.
#pragma once

#include "script/jit/VmJitX86.h"
#include "script/jit/X86Emitter.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/vm/VmTestRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

class CountingEmitter : public X86Emitter {
public:
    void BeforeInstruction(int32_t flags) override
    {
        hooks++;
        if (flags & 1)
            boundaryHooks++;
        if (!noFlush)
            hooksWithoutNoFlush++;
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(code.bytes, code.bytes + code.size); }
    std::vector<uint8_t> BytesFrom(int32_t start) const
    {
        return std::vector<uint8_t>(code.bytes + start, code.bytes + code.size);
    }

    int32_t hooks = 0;
    int32_t boundaryHooks = 0;
    int32_t hooksWithoutNoFlush = 0;
};

struct Disassembled {
    int32_t offset;
    int32_t length;
    std::string text; // mnemonic and operands, runs of blanks folded to one
};

inline std::string FoldBlanks(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// objdump's Intel-syntax reading of raw x86-64 bytes, one entry per
// instruction. Its long instructions continue on lines without text.
inline std::vector<Disassembled> Objdump(const std::vector<uint8_t>& bytes)
{
    std::vector<Disassembled> out;
    if (bytes.empty())
        return out;
    std::string path = OracleProcess::TempPath("jit_code.bin");
    if (!OracleProcess::WriteFile(path, bytes.data(), bytes.size()))
        return out;
    std::string listing = OracleProcess::Run("objdump -D -z -b binary -m i386:x86-64 -M intel " + path);
    std::remove(path.c_str());
    for (const std::string& line : Lines(listing)) {
        size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon)
            continue;
        std::string rest = line.substr(colon + 2);
        size_t tab = rest.find('\t');
        std::string hex = rest.substr(0, tab);
        int32_t count = 0;
        for (size_t p = 0; p < hex.size();) {
            size_t q = hex.find(' ', p);
            if (q == std::string::npos)
                q = hex.size();
            if (q - p == 2)
                count++;
            p = q + 1;
        }
        if (tab == std::string::npos) {
            if (!out.empty())
                out.back().length += count;
            continue;
        }
        int32_t offset = int32_t(std::stol(line.substr(0, colon), nullptr, 16));
        out.push_back(Disassembled{offset, count, FoldBlanks(rest.substr(tab + 1))});
    }
    return out;
}

// capstone's instruction boundaries and mnemonics over the same bytes: a
// second decoder that must agree on where every instruction begins.
inline std::vector<Disassembled> Capstone(const std::vector<uint8_t>& bytes)
{
    std::vector<Disassembled> out;
    std::string script = "import sys, capstone\n"
                         "md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_64)\n"
                         "data = open(sys.argv[1], 'rb').read()\n"
                         "for i in md.disasm(data, 0):\n"
                         "    print('%d %d %s' % (i.address, i.size, i.mnemonic))\n";
    std::string listing =
        OracleProcess::RunPythonOnInput("jit_capstone.py", script, std::string(bytes.begin(), bytes.end()));
    for (const std::string& line : Lines(listing)) {
        int offset = 0;
        int length = 0;
        char mnemonic[64] = {};
        if (std::sscanf(line.c_str(), "%d %d %63[^\n]", &offset, &length, mnemonic) == 3)
            out.push_back(Disassembled{offset, length, mnemonic});
    }
    return out;
}

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char part[4];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", b);
        text += part;
    }
    return text;
}

// objdump's listing of the translation of function "main" up to the end of
// the code, one instruction per line; the program is assembled as written.
inline std::string MainListing(const char* text)
{
    VmRig rig(2048, true);
    rig.MakeGlobals(64);
    rig.Assemble(text, false);
    VmJitX86 jit;
    EXPECT_TRUE(jit.Compile(&rig.program)) << text;
    int32_t start = jit.codeOffsets[rig.Entry("main")];
    std::vector<uint8_t> bytes(jit.code.bytes + start, jit.code.bytes + jit.code.size);
    std::string listing;
    for (const Disassembled& line : Objdump(bytes))
        listing += line.text + "\n";
    return listing;
}
