local bit = require('bit')
local bxor, rshift, band = bit.bxor, bit.rshift, bit.band
function work()
    local acc = 0
    for i = 0, 100000000 - 1 do acc = band(bxor(acc, i) * 3 + rshift(i, 2), 0x7FFFFF) end
    return acc
end
