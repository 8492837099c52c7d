#include "script/jit/JitOperand.h"

bool JitOperand::AddAddress(const JitOperand& other)
{
    if (other.index != RegNone) {
        // Only one index fits an address; with both set the exchange below
        // would hand the problem back and forth.
        if (index != RegNone)
            return false;
        JitOperand combined = other;
        if (!combined.AddAddress(*this))
            return false;
        *this = combined;
        return true;
    }
    if (other.reg != RegNone) {
        if (index == RegNone)
            index = other.reg;
        else if (reg == RegNone)
            reg = other.reg;
        else
            return false;
    }
    disp += other.disp;
    return true;
}
