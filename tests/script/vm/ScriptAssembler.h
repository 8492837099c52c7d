// Test-only assembler: builds code in a ScriptProgram from the disassembler's
// mnemonics, one instruction per line, through the same emitter operations the
// compiler uses (EmitOp, EmitBranch, EmitForwardJump, ResolveLabel), so that
// VM tests can write programs as text and compare listings.
//
//   func Name             defines a function here
//   name:                 a label here (resolves forward jumps waiting on it)
//   br name               a branch to a label, backward or forward
//   push_iconst -3        one operand; kinds 5 to 8 take "a, b" or "a, b, c"
//   bcall *NEW            a native or builtin by name
//   switch dflt, a, b     the jump table: default first, then the cases
//   ; text                a comment
// Errors fail the current test through ADD_FAILURE.
#pragma once

#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

class ScriptAssembler {
public:
    explicit ScriptAssembler(ScriptProgram& target) : program(target) {}

    // With fusion off, every instruction starts behind a fusion barrier and
    // is emitted as written (the combiner leaves it alone).
    bool fusion = true;

    void Assemble(const char* text)
    {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
            AssembleLine(Trim(line.substr(0, line.find(';'))));
    }

    // Resolves the switch tables; every label used must be defined.
    void Finish()
    {
        for (const TableEntry& entry : tableEntries) {
            auto found = defined.find(entry.label);
            if (found == defined.end()) {
                ADD_FAILURE() << "undefined label " << entry.label;
                continue;
            }
            program.code[entry.position] = uint32_t(found->second - entry.tableStart);
        }
        for (const auto& waiting : forward)
            if (!waiting.second.empty())
                ADD_FAILURE() << "undefined label " << waiting.first;
    }

    std::map<std::string, int32_t> defined;

private:
    struct TableEntry {
        int32_t position;
        int32_t tableStart;
        std::string label;
    };

    ScriptProgram& program;
    std::map<std::string, std::vector<int32_t>> forward; // label to waiting label ids
    std::vector<TableEntry> tableEntries;

    static std::string Trim(const std::string& text)
    {
        size_t first = text.find_first_not_of(" \t");
        size_t last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

    static std::vector<std::string> Operands(const std::string& text)
    {
        std::vector<std::string> parts;
        std::istringstream stream(text);
        std::string part;
        while (std::getline(stream, part, ','))
            parts.push_back(Trim(part));
        return parts;
    }

    static const OpcodeInfo* FindByName(const std::string& name)
    {
        for (const OpcodeInfo* row = kOpcodeTable; row->name; row++)
            if (name == row->name)
                return row;
        return nullptr;
    }

    void DefineLabel(const std::string& name)
    {
        std::vector<int32_t>& waiting = forward[name];
        if (waiting.empty()) {
            program.MarkLabel(false);
        } else {
            Array<int32_t> ids;
            for (int32_t id : waiting)
                ids.Add(id);
            EXPECT_TRUE(program.ResolveLabels(ids)) << name;
            waiting.clear();
        }
        defined[name] = program.code.count;
    }

    void EmitJump(uint32_t opcode, const std::string& label)
    {
        auto found = defined.find(label);
        if (found != defined.end())
            EXPECT_TRUE(program.EmitBranch(opcode, found->second)) << label;
        else
            forward[label].push_back(program.EmitForwardJump(opcode));
    }

    void EmitSwitch(const std::vector<std::string>& labels)
    {
        int32_t cases = int32_t(labels.size()) - 1;
        program.EmitOp(Op_switch, cases);
        int32_t start = program.code.count;
        for (const std::string& label : labels) {
            tableEntries.push_back(TableEntry{program.code.count, start, label});
            program.code.Add(0);
        }
        program.AddInlineData(start, program.code.count);
        // Table words are data: nothing after them may combine with them.
        program.MarkLabel(true);
    }

    void AssembleLine(const std::string& line)
    {
        if (line.empty())
            return;
        if (!fusion)
            program.fusionBarrier = program.code.count;
        if (line.back() == ':') {
            DefineLabel(line.substr(0, line.size() - 1));
            return;
        }
        size_t space = line.find(' ');
        std::string mnemonic = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : Trim(line.substr(space + 1));
        if (mnemonic == "func") {
            program.DefineFunction(String::StringFromCStr(rest.c_str()), nullptr, String());
            return;
        }
        const OpcodeInfo* info = FindByName(mnemonic);
        if (!info) {
            ADD_FAILURE() << "unknown mnemonic " << mnemonic;
            return;
        }
        std::vector<std::string> operands = Operands(rest);
        if (info->opcode == Op_switch) {
            EmitSwitch(operands);
            return;
        }
        auto value = [&](size_t index) { return index < operands.size() ? std::stoi(operands[index], nullptr, 0) : 0; };
        switch (info->operandKind) {
        case Operand_Branch:
            EmitJump(info->opcode, rest);
            return;
        case Operand_Native:
            program.EmitOp(info->opcode, rest.size() > 0 && rest[0] == '*' ? program.FindNativeCStr(rest.c_str()) : value(0));
            return;
        case Operand_ThreeBytes:
            program.Emit(MakeWord3(info->opcode, value(0), value(1), value(2)));
            return;
        case Operand_TwoBytes:
            program.Emit(MakeWord2(info->opcode, value(0), value(1)));
            return;
        case Operand_ByteSigned16:
        case Operand_ByteUnsigned16:
            program.Emit(MakeWord16(info->opcode, value(0), value(1)));
            return;
        default:
            program.EmitOp(info->opcode, value(0));
            return;
        }
    }
};
