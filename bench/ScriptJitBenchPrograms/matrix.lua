function work()
    local a, b, c = {}, {}, {}
    for i = 0, 299 do
        for j = 0, 299 do
            a[i * 300 + j] = (i - j) * 0.01
            b[i * 300 + j] = (i + j) * 0.02
        end
    end
    for i = 0, 299 do
        for j = 0, 299 do
            local sum = 0.0
            for k = 0, 299 do sum = sum + a[i * 300 + k] * b[k * 300 + j] end
            c[i * 300 + j] = sum
        end
    end
    local total = 0.0
    for i = 0, 89999 do total = total + c[i] end
    local whole = math.floor(math.abs(total))
    if total < 0 then whole = -whole end
    return whole
end
