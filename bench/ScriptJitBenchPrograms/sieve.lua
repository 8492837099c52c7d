function work()
    local n = 10000000
    local composite = {}
    for i = 1, n - 1 do composite[i] = false end
    local count = 0
    for i = 2, n - 1 do
        if not composite[i] then
            count = count + 1
            for j = i + i, n - 1, i do composite[j] = true end
        end
    end
    return count
end
