function work()
    local acc = 0
    for i = 0, 100000000 - 1 do acc = ((acc ~ i) * 3 + (i >> 2)) & 0x7FFFFF end
    return acc
end
