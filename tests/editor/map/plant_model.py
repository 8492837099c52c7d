#!/usr/bin/env python3
"""Where planting must put its actors: a model of the planting generator and
of one planting step over a flat floor that covers the whole brush.

usage: plant_model.py RADIUS STRENGTH CX CY CZ FLOOR_Z HEIGHT_OFFSET MODELS
                      YAW PITCH ROLL SCALE_MIN SCALE_MAX STEPS

MODELS is the number of plant models (named m0, m1, ...); STEPS planting
steps run at the same centre, each with the generators going on from the
last. Both generators start from their fixed start words. Arithmetic is
rounded to single precision after every operation, as the editor computes.
Prints one line per actor: x y z model yaw pitch roll scale.
"""
import math
import struct
import sys

MASK = (1 << 64) - 1


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def rotr(value, bits):
    return ((value >> bits) | (value << (64 - bits))) & MASK


class Generator:
    def __init__(self):
        self.s0 = 0x4D6CF99CC6D9B25D
        self.s1 = 0x358A3079BEA50886

    def step(self):
        t0 = self.s0
        self.s0 = (rotr(self.s1 ^ 0xCF14F4EBC5462216, 1) + t0) & MASK
        self.s1 = (self.s1 + rotr(t0 ^ 0x9576080C75ECFC58, 9)) & MASK
        return self.s1

    def signed(self):
        return f32((self.step() & 0xFFFFFFFF) * 2.0 ** -31 - 1.0)

    def unsigned(self):
        return f32((self.step() & 0xFFFFFFFF) * 2.0 ** -32)


def round_half_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def main():
    args = sys.argv[1:]
    radius, strength, cx, cy, cz, floor_z, offset = (f32(float(a)) for a in args[:7])
    models = int(args[7])
    yaw_r, pitch_r, roll_r, smin, smax = (f32(float(a)) for a in args[8:13])
    steps = int(args[13])
    plant = Generator()
    pick = Generator()
    for _ in range(steps):
        n = f32(f32(math.sqrt(f32(f32(4.0 * radius) * radius))) * strength)
        count = max(1, round_half_away(n))
        points = []
        while len(points) < count:
            a = plant.signed()
            b = plant.signed()
            if f32(f32(a * a) + f32(b * b)) > 1.0:
                continue
            points.append((f32(cx + f32(b * radius)), f32(cy + f32(a * radius))))
        for x, y in points:
            z = f32(f32(cz + f32(floor_z - cz)) + offset)
            model = ('m%d' % (pick.step() % models)) if models > 0 else '-'
            yaw = f32(plant.signed() * yaw_r)
            pitch = f32(plant.signed() * pitch_r)
            roll = f32(plant.signed() * roll_r)
            scale = f32(smin + f32(plant.unsigned() * f32(smax - smin)))
            print('%.9g %.9g %.9g %s %.9g %.9g %.9g %.9g' % (x, y, z, model, yaw, pitch, roll, scale))


if __name__ == '__main__':
    main()
