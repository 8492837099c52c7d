#!/usr/bin/env python3
"""Writes the shipped impulse response data/sounds/hall_ir.wav: 0.6 s of
stereo noise decaying by 60 dB, with 200 silent frames at both ends (which
the reverb trims when it loads the file). Seeded, so the file is the same on
every run.

    usage: make-sound-samples.py [out.wav]
"""
import math
import random
import struct
import sys
import wave

RATE = 44100
SILENT = 200
BODY = int(0.6 * RATE)


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/sounds/hall_ir.wav"
    rng = random.Random(1987)
    frames = bytearray()
    frames += b"\0\0\0\0" * SILENT
    for i in range(BODY):
        decay = math.exp(-6.9 * i / BODY)  # -60 dB over the body
        left = 0.25 * decay * rng.uniform(-1.0, 1.0)
        right = 0.25 * decay * rng.uniform(-1.0, 1.0)
        if i == 0:
            left, right = 0.5, 0.45  # the direct sound
        frames += struct.pack("<hh", round(left * 32767), round(right * 32767))
    frames += b"\0\0\0\0" * SILENT
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
