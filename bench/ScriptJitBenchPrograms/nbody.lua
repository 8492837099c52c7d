local sqrt = math.sqrt
local solar = 4.0 * 3.141592653589793 * 3.141592653589793
local year = 365.24

local function bodies()
    local b = {
        {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
        {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03,
         7.69901118419740425e-03, -6.90460016972063023e-05, 9.54791938424326609e-04},
        {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03,
         4.99852801234917238e-03, 2.30417297573763929e-05, 2.85885980666130812e-04},
        {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03,
         2.37847173959480950e-03, -2.96589568540237556e-05, 4.36624404335156298e-05},
        {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03,
         1.62824170038242295e-03, -9.51592254519715870e-05, 5.15138902046611451e-05},
    }
    local px, py, pz, vx, vy, vz, mass = {}, {}, {}, {}, {}, {}, {}
    for i = 1, 5 do
        local r = b[i]
        px[i], py[i], pz[i] = r[1], r[2], r[3]
        vx[i], vy[i], vz[i] = r[4] * year, r[5] * year, r[6] * year
        mass[i] = r[7] * solar
    end
    local sx, sy, sz = 0.0, 0.0, 0.0
    for i = 1, 5 do
        sx = sx + vx[i] * mass[i]
        sy = sy + vy[i] * mass[i]
        sz = sz + vz[i] * mass[i]
    end
    vx[1], vy[1], vz[1] = -sx / mass[1], -sy / mass[1], -sz / mass[1]
    return px, py, pz, vx, vy, vz, mass
end

local function energy(px, py, pz, vx, vy, vz, mass)
    local e = 0.0
    for i = 1, 5 do
        e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i])
        for j = i + 1, 5 do
            local dx, dy, dz = px[i] - px[j], py[i] - py[j], pz[i] - pz[j]
            e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz)
        end
    end
    return e
end

local function advance(dt, px, py, pz, vx, vy, vz, mass)
    for i = 1, 5 do
        for j = i + 1, 5 do
            local dx, dy, dz = px[i] - px[j], py[i] - py[j], pz[i] - pz[j]
            local d2 = dx * dx + dy * dy + dz * dz
            local mag = dt / (d2 * sqrt(d2))
            local mi, mj = mass[i] * mag, mass[j] * mag
            vx[i] = vx[i] - dx * mj
            vy[i] = vy[i] - dy * mj
            vz[i] = vz[i] - dz * mj
            vx[j] = vx[j] + dx * mi
            vy[j] = vy[j] + dy * mi
            vz[j] = vz[j] + dz * mi
        end
    end
    for i = 1, 5 do
        px[i] = px[i] + dt * vx[i]
        py[i] = py[i] + dt * vy[i]
        pz[i] = pz[i] + dt * vz[i]
    end
end

function work()
    local px, py, pz, vx, vy, vz, mass = bodies()
    for step = 1, 1000000 do advance(0.01, px, py, pz, vx, vy, vz, mass) end
    local e = energy(px, py, pz, vx, vy, vz, mass) * 1e9
    local whole = math.floor(math.abs(e))
    if e < 0 then whole = -whole end
    return whole
end
