# A model of the sample preparation, the mixing kernels and the software mixer,
# written from their rules in plain integer arithmetic (Python integers never
# overflow, so every product is exact). It reads a scene (the script that the
# C++ test also plays on the real mixer) and writes the mixed 32-bit stereo
# values, little-endian, to the output file.
#
#   usage: MixerModel.py scene.txt out.bin
#
# Scene lines:
#   rate R | crossfade N | limit N | master F
#   sample ID RATE CHANNELS LOOPMODE LOOPSTART LOOPEND LENGTH FLAGS v0 v1 ...
#   voice ID | destroy ID
#   set ID sample SAMPLEID | volume F | pan F | pitch F | position F | end F
#   set ID play 0|1 | stop | filteron 0|1 | filter NL l... NR r...
#   mix FRAMES
import sys
import numpy as np

STEPS = [
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88,
    97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658,
    724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660,
    4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818,
    18500, 20350, 22385, 24623, 27086, 29794, 32767]
INDEX_STEP = [-1, -1, -1, -1, 2, 4, 6, 8]


def round_positive(x):
    # Half away from zero for x >= 0, without the rounding of x + 0.5.
    whole = int(np.floor(x))
    return whole + 1 if x - whole >= 0.5 else whole


SQRT_VOLUME = [round_positive(np.sqrt(i / 4095.0) * 16777215.0) for i in range(4096)]


def cdiv(a, b):
    # C integer division: truncation toward zero.
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def clamp(v, lo, hi):
    return lo if v < lo else (hi if v > hi else v)


def to_fixed(value):
    # Round half away from zero, saturated to 32 bits.
    r = np.trunc(value + (-0.5 if value < 0 else 0.5))
    if r >= 2147483647.0:
        return 2147483647
    if r <= -2147483648.0:
        return -2147483648
    return int(r)


def f32(text):
    return float(np.float32(float(text)))


# ---- IMA ADPCM -------------------------------------------------------------

def decode_nibble(state, n):
    # state: [predictor, step index, previous]; previous takes the old predictor.
    step = STEPS[state[1]]
    m = 2 * (n & 7) + 1
    if n & 8:
        m = -m
    state[2] = state[0]
    state[0] = clamp(state[0] + ((m * step) >> 3), -32768, 32767)
    state[1] = clamp(state[1] + INDEX_STEP[n & 7], 0, 88)


def encode_value(state, x):
    step = STEPS[state[1]]
    d = x - state[0]
    nibble = 8 if d < 0 else 0
    a = abs(d)
    if a >= step:
        nibble |= 4
        a -= step
    if a >= step // 2:
        nibble |= 2
        a -= step // 2
    if a >= step // 4:
        nibble |= 1
    decode_nibble(state, nibble)
    return nibble


# ---- samples ---------------------------------------------------------------

class Sample:
    def __init__(self, rate, channels, loop_mode, loop_start, loop_end, length, values, flags):
        self.rate = rate
        self.channels = channels
        self.loop_mode = loop_mode
        self.loop_start = loop_start
        self.loop_end = loop_end
        self.length = length
        self.adpcm = False
        held = len(values) // channels
        self.frames = [tuple(values[i * channels:(i + 1) * channels]) for i in range(held)]
        self.prepare(flags)

    def frame(self, i):
        if 0 <= i < len(self.frames):
            return self.frames[i]
        return (0,) * self.channels

    def looping(self):
        return self.loop_mode != 0

    def prepare(self, flags):
        self.loop_end = min(self.loop_end, self.length)
        if self.looping() and (self.loop_end < 0 or self.loop_start >= self.loop_end):
            self.loop_mode = 0
        if self.length == 0:
            self.loop_mode = 0
        if self.length > 0:
            if self.loop_mode in (2, 3):
                self.lay_out_ping_pong()
            else:
                self.lay_out()
                if not self.looping():
                    self.fade_out()
        if flags & 2:
            self.encode()

    def lay_out_ping_pong(self):
        s, e = self.loop_start, self.loop_end
        out = [self.frame(i) for i in range(e)]
        if self.loop_mode == 2:
            out += [self.frame(i) for i in range(e - 1, s - 1, -1)]
            guard = s + 1 if e - s > 1 else s
        else:
            out += [self.frame(i) for i in range(e - 2, s, -1)]
            guard = s
        total = len(out)
        out.append(self.frame(guard))
        self.frames = out
        self.loop_mode = 1
        self.loop_end = self.length = total

    def lay_out(self):
        n = self.loop_end if self.looping() else self.length
        guard = (0,) * self.channels
        if self.looping() and self.loop_start < len(self.frames):
            guard = self.frames[self.loop_start]
        self.frames = [self.frame(i) for i in range(n)] + [guard]
        if self.looping():
            self.length = self.loop_end

    def fade_out(self):
        n = min(self.length, 16)
        for j in range(n + 1):
            g = 65536 - (j + 1) * (65536 // n) if j + 1 < n else 0
            i = self.length - n + j
            self.frames[i] = tuple(cdiv(v * g, 65536) for v in self.frames[i])

    def encode(self):
        count = min(self.length, len(self.frames))
        states = [[0, 0, 0], [0, 0, 0]]
        if self.channels == 1:
            self.nibbles = [[encode_value(states[0], self.frames[k][0])] for k in range(count)]
        else:
            self.nibbles = [[encode_value(states[c], self.frames[k][c]) for c in range(2)] for k in range(count)]
        # A mono sample of odd length holds one padding nibble.
        if self.channels == 1 and count % 2:
            self.nibbles.append([0])
        self.adpcm = True

    def wrap64(self, p):
        if self.looping() and self.loop_end > self.loop_start:
            if p < self.loop_end:
                return p
            folded = self.loop_start + (p - self.loop_end)
            if folded < self.loop_end:
                return folded
            return self.loop_start + (p - self.loop_start) % (self.loop_end - self.loop_start)
        return min(p, max(self.length, 0))


# ---- kernels ---------------------------------------------------------------

class State:
    def __init__(self):
        self.position = 0
        self.fraction = 0
        self.step = 0
        self.step_fraction = 0
        self.volume = 0
        self.pan = 0
        self.end_mark = 0
        self.adpcm = [[0, 0, 0], [0, 0, 0]]


def pan_index(pan):
    return pan >> 12 if pan < 0xFFF000 else 4095


def end_of(s, st):
    end = st.end_mark if st.end_mark != 0 else s.length
    return min(end, s.length)


def reset_adpcm(st):
    st.adpcm = [[0, 0, 0], [0, 0, 0]]


def decode_range(s, st, start, stop):
    stop = min(stop, len(s.nibbles))
    for k in range(start, stop):
        for c, n in enumerate(s.nibbles[k]):
            decode_nibble(st.adpcm[c], n)


def catch_up(s, st, old):
    if not s.adpcm:
        return
    start = old
    if st.position < old:
        reset_adpcm(st)
        start = 0
    decode_range(s, st, start, st.position)


def advance_silently(frames, s, st):
    if frames < 1 or st.position >= end_of(s, st):
        return
    f = st.fraction + frames * st.step_fraction
    p = st.position + frames * st.step + (f >> 16)
    old = st.position
    st.fraction = f & 0xFFFF
    st.position = min(s.wrap64(p), 0xFFFFFFFF)
    catch_up(s, st, old)


def interpolate(x0, x1, f):
    return x0 + (((x1 - x0) * (f >> 1)) >> 15)


def accumulate(out, i, gain24, v):
    out[i] += ((gain24 >> 8) + 1) * v >> 16


def mix_sample(frames, out, base, s, st):
    if frames < 1:
        return
    end = end_of(s, st)
    if st.position >= end:
        return
    if st.volume == 0:
        advance_silently(frames, s, st)
        return
    loop = s.looping() and end > s.loop_start
    if s.channels == 2:
        st.pan = 0x8000
    index = pan_index(st.pan)
    gl = (SQRT_VOLUME[4095 - index] * st.volume) >> 24
    gr = (SQRT_VOLUME[index] * st.volume) >> 24
    pos, f = st.position, st.fraction
    for k in range(frames):
        if not loop and pos >= end:
            break
        o = base + 2 * k
        if s.adpcm:
            vals = [interpolate(st.adpcm[c][2], st.adpcm[c][0], f) for c in range(s.channels)]
        else:
            a, b = s.frames[pos], s.frames[pos + 1]
            vals = [interpolate(a[c], b[c], f) for c in range(s.channels)]
        if s.channels == 1:
            accumulate(out, o, gl, vals[0])
            accumulate(out, o + 1, gr, vals[0])
        else:
            accumulate(out, o, gl, vals[0])
            accumulate(out, o + 1, gl, vals[1])
        f2 = f + st.step_fraction
        nxt = pos + st.step + (f2 >> 16)
        f = f2 & 0xFFFF
        if loop and nxt >= end:
            folded = s.loop_start + (nxt - end)
            nxt = folded if folded < end else s.loop_start + (nxt - end) % (end - s.loop_start)
            if s.adpcm:
                reset_adpcm(st)
                decode_range(s, st, 0, nxt)
        elif s.adpcm:
            decode_range(s, st, pos, nxt)
        pos = nxt
    st.position = min(pos, 0xFFFFFFFF)
    st.fraction = f


# ---- filter ----------------------------------------------------------------

class Filter:
    def __init__(self):
        self.n = 0
        self.left = np.zeros(0)
        self.right = np.zeros(0)
        self.history = []

    def resize(self, n):
        if n == self.n:
            return
        keep = min(n, self.n)
        left = np.zeros(n)
        right = np.zeros(n)
        left[:keep] = self.left[:keep]
        right[:keep] = self.right[:keep]
        self.left, self.right, self.n = left, right, n
        self.history = [0.0] * n

    def process(self, x):
        h = np.array(self.history)
        out = (float(np.dot(self.left, h)), float(np.dot(self.right, h)))
        self.history = self.history[1:] + [x]
        return out


def round_half_away(v):
    return int(np.trunc(v + (-0.5 if v < 0 else 0.5)))


# ---- mixer -----------------------------------------------------------------

class Voice:
    def __init__(self):
        self.sample = None
        self.st = State()
        self.volume = 0
        self.pitch = 0x10000
        self.priority = 32
        self.playing = 0
        self.filter = Filter()
        self.filter_enabled = 1
        self.alive = True


class Mixer:
    def __init__(self):
        self.rate = 44100
        self.crossfade = 551
        self.limit = 32
        self.master = 0x10000
        self.tail = [0] * (2 * self.crossfade)
        self.voices = []          # creation order; audibility is recomputed
        self.pending = []         # (voice, command, value)

    def set_crossfade(self, n):
        self.crossfade = max(0, n)
        self.tail = [0] * (2 * self.crossfade)

    def step(self, v):
        if v.sample is None:
            return
        q = max(v.sample.rate, 0) * v.pitch // self.rate
        v.st.step_fraction = q & 0xFFFF
        v.st.step = min(q >> 16, 0x7FFFFFFF)

    def apply(self, v, cmd, value):
        s = v.sample
        if cmd == 'sample':
            v.sample = value
            self.step(v)
        elif cmd == 'position':
            if s is not None:
                p = (s.length * value) >> 24
                if 0 < p < s.length:
                    old = v.st.position
                    v.st.position = p
                    catch_up(s, v.st, old)
        elif cmd == 'end':
            if s is not None:
                v.st.end_mark = (s.length * value) >> 24
        elif cmd == 'volume':
            v.volume = v.st.volume = value
        elif cmd == 'pan':
            v.st.pan = value
        elif cmd == 'pitch':
            v.pitch = value
            self.step(v)
        elif cmd == 'play':
            if value:
                v.st.position = 0
                v.st.fraction = 0
                reset_adpcm(v.st)
            v.playing = 1
            self.step(v)
        elif cmd == 'stop':
            v.playing = 0
        elif cmd == 'filter':
            left, right = value
            v.filter.resize(len(left))
            if len(left):
                v.filter.left = np.array(left)
                v.filter.right = np.array(right)
        elif cmd == 'filteron':
            v.filter_enabled = value

    def render(self, v, scratch, frames):
        saved = v.st.volume
        v.st.volume = (saved * self.master) >> 16
        mix_sample(frames, scratch, 0, v.sample, v.st)
        keep = v.st.__dict__.copy()
        keep['adpcm'] = [list(a) for a in v.st.adpcm]
        mix_sample(self.crossfade, scratch, 2 * frames, v.sample, v.st)
        v.st.__dict__.update(keep)
        v.st.volume = saved

    def render_filtered(self, v, scratch, frames):
        fs = [0] * len(scratch)
        v.st.pan = 0
        self.render(v, fs, frames)
        for k in range(frames):
            l, r = v.filter.process(fs[2 * k] / 32768.0)
            scratch[2 * k] += round_half_away(l * 32768.0)
            scratch[2 * k + 1] += round_half_away(r * 32768.0)
        saved = list(v.filter.history)
        for k in range(frames, frames + self.crossfade):
            l, r = v.filter.process(fs[2 * k] / 32768.0)
            scratch[2 * k] += round_half_away(l * 32768.0)
            scratch[2 * k + 1] += round_half_away(r * 32768.0)
        v.filter.history = saved

    def mix(self, frames):
        for v, cmd, value in self.pending:
            if v.alive:
                self.apply(v, cmd, value)
        self.pending = []
        if frames < self.crossfade:
            self.set_crossfade(frames // 2)
        live = [v for v in self.voices if v.alive]
        active = [v for v in live if v.playing and v.volume > 0]
        idle = [v for v in live if not (v.playing and v.volume > 0)]
        ranked = sorted(active, key=lambda v: (v.priority << 32) - v.volume)
        chosen, rest = ranked[:self.limit], ranked[self.limit:]
        h = self.crossfade
        scratch = [0] * (2 * (frames + h))
        for v in chosen:
            if v.sample is None:
                continue
            if v.filter.n > 0 and v.filter_enabled:
                self.render_filtered(v, scratch, frames)
            else:
                self.render(v, scratch, frames)
            end = v.st.end_mark if v.st.end_mark else v.sample.length
            wraps = v.sample.looping() and end > v.sample.loop_start
            if not wraps and v.st.position >= end:
                v.playing = 0
                idle.append(v)
        m = 65536 // h if h else 0
        for j in range(2 * h):
            w = 256 - ((m * (j >> 1)) >> 8)
            scratch[j] += (w * (self.tail[j] - scratch[j])) >> 8
            self.tail[j] = scratch[j + 2 * frames]
        for v in idle:
            if v.playing and v.sample is not None:
                advance_silently(frames, v.sample, v.st)
            v.filter.resize(0)
        for v in rest:
            if v.playing and v.sample is not None:
                advance_silently(frames, v.sample, v.st)
                if not v.sample.looping() and v.st.position >= v.sample.length:
                    v.playing = 0
            v.filter.resize(0)
        return scratch[:2 * frames]


def run(scene_path, out_path):
    mixer = Mixer()
    samples = {}
    voices = {}
    output = []
    for line in open(scene_path):
        w = line.split()
        if not w:
            continue
        op = w[0]
        if op == 'rate':
            mixer.rate = int(w[1])
            mixer.set_crossfade(mixer.rate // 204)
        elif op == 'crossfade':
            mixer.set_crossfade(int(w[1]))
        elif op == 'limit':
            mixer.limit = max(1, int(w[1]))
        elif op == 'master':
            mixer.master = int(np.trunc(clamp(f32(w[1]), 0.0, 1.0) * 65536.0 + 0.5))
        elif op == 'sample':
            a = [int(x) for x in w[2:9]]
            samples[w[1]] = Sample(a[0], a[1], a[2], a[3], a[4], a[5], [int(x) for x in w[9:]], a[6])
        elif op == 'voice':
            voices[w[1]] = Voice()
            mixer.voices.append(voices[w[1]])
        elif op == 'destroy':
            voices[w[1]].alive = False
        elif op == 'set':
            v, cmd = voices[w[1]], w[2]
            if cmd == 'sample':
                value = samples[w[3]]
            elif cmd == 'volume':
                value = to_fixed(clamp(f32(w[3]), 0.0, 1.0) * 16777216.0)
            elif cmd == 'pan':
                value = to_fixed(clamp(f32(w[3]), 0.0, 1.0) * float(0xFF0000))
            elif cmd == 'pitch':
                value = to_fixed(clamp(f32(w[3]), 0.0, 1024.0) * 65536.0)
            elif cmd == 'position':
                value = to_fixed(f32(w[3]) * 16777216.0)
            elif cmd == 'end':
                value = to_fixed(clamp(f32(w[3]), 0.0, 1.0) * 16777216.0)
            elif cmd in ('play', 'filteron'):
                value = int(w[3])
            elif cmd == 'filter':
                nl = int(w[3])
                left = [f32(x) for x in w[4:4 + nl]]
                nr = int(w[4 + nl])
                right = [f32(x) for x in w[5 + nl:5 + nl + nr]]
                n = max(nl, nr)
                value = ([0.0] * (n - nl) + left, [0.0] * (n - nr) + right)
            else:
                value = None
            mixer.pending.append((v, cmd, value))
        elif op == 'mix':
            output += mixer.mix(int(w[1]))
    np.array(output, dtype='<i4').tofile(out_path)


if __name__ == '__main__':
    run(sys.argv[1], sys.argv[2])
