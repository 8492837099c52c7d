// Small whole programs for the interpreter tests and the VM benchmark, in the
// test assembler's text: recursive fib, a byte sieve over a global array and
// string building through the builtins. Each stores its result in a global.
#pragma once

#include <cstdint>
#include <string>

// fib(n) into the int global at offset 0: "func main" with n pushed as its
// argument (the caller's slot below the return address).
inline const char* FibProgram()
{
    return "func fib\n"
           "fib:\n"
           "lpush32 1\n"
           "push_iconst 2\n"
           "ibge rec\n"
           "lpush32 1\n"
           "lstore32 3\n"
           "ret 0\n"
           "rec:\n"
           "push_raw 1\n"
           "lpush32 2\n"
           "iadd_iconst -1\n"
           "call fib\n"
           "pop 1\n"
           "push_raw 1\n"
           "lpush32 3\n"
           "iadd_iconst -2\n"
           "call fib\n"
           "pop 1\n"
           "iadd\n"
           "lstore32 3\n"
           "ret 0\n"
           "func main\n"
           "push_raw 1\n"
           "lpush32 2\n"
           "call fib\n"
           "pop 1\n"
           "gstore32 0\n"
           "ret 0\n";
}

// Marks the composites below the limit in the byte array at global offset 8
// and counts the primes into the int global at offset 0; limitIndex is the
// int constant pool index of the limit.
inline std::string SieveProgram(int32_t limitIndex)
{
    std::string n = std::to_string(limitIndex);
    return "func main\n"
           "push_iconst 2\n"
           "outer:\n"
           "lpush32 0\n"
           "pushc_iconst " + n + "\n"
           "ibge done\n"
           "gloadadr 8\n"
           "lpush32 1\n"
           "pload8u 1\n"
           "ibnz_p next\n"
           "gload32 0\n"
           "iadd_iconst 1\n"
           "gstore32 0\n"
           "lpush32 0\n"
           "lpush32 1\n"
           "iadd\n"
           "inner:\n"
           "lpush32 0\n"
           "pushc_iconst " + n + "\n"
           "ibge innerdone\n"
           "push_iconst 1\n"
           "gloadadr 8\n"
           "lpush32 2\n"
           "aadd 1\n"
           "pstore8_imm 0\n"
           "lpush32 0\n"
           "lpush32 2\n"
           "iadd\n"
           "lstore32 1\n"
           "br inner\n"
           "innerdone:\n"
           "pop 1\n"
           "next:\n"
           "lpush32 0\n"
           "iadd_iconst 1\n"
           "lstore32 1\n"
           "br outer\n"
           "done:\n"
           "pop 1\n"
           "ret 0\n";
}

// Builds "0,1,...,count-1," into the String global at offset 8; comma is the
// String constant index of ",".
inline std::string StringBuildProgram(int32_t count, int32_t comma)
{
    return "func main\n"
           "pushz_raw 1\n"
           "push_iconst 0\n"
           "loop:\n"
           "lpush32 0\n"
           "push_iconst " + std::to_string(count) + "\n"
           "ibge end\n"
           "lpush32 0\n"
           "bcall *CONV_ITOS\n"
           "push_iconst 2\n"
           "bcall *LPUSHSTR\n"
           "lswapptr\n"
           "bcall *LSTRADD\n"
           "push_iconst " + std::to_string(comma) + "\n"
           "bcall *LPUSHSTR_CONST\n"
           "bcall *LSTRADD\n"
           "push_iconst 2\n"
           "bcall *LSTRSTORE\n"
           "liadd_iconst 0, 0, 1\n"
           "br loop\n"
           "end:\n"
           "pop 1\n"
           "push_iconst 8\n"
           "bcall *GSTRSTORE\n"
           "ret 0\n";
}

// One program text for the interpreter and the JIT: {K<n>} is the depth n of
// an argument counted past the return address, which the interpreter keeps
// on the VM stack and the JIT on the machine stack ({K} is {K0}).
inline std::string WithArgumentDepths(std::string text, bool jit)
{
    for (size_t at; (at = text.find("{K")) != std::string::npos;) {
        size_t end = text.find('}', at);
        int32_t n = end > at + 2 ? std::stoi(text.substr(at + 2, end - at - 2)) : 0;
        text.replace(at, end - at + 1, std::to_string(n + (jit ? 0 : 1)));
    }
    return text;
}
