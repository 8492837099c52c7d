#!/usr/bin/env python3
"""Zembra2's buttons heard through a recording playback device.

The program runs with a home folder whose .asoundrc makes ALSA's "default"
PCM a file PCM writing raw samples into a named pipe. This test reads the
pipe at the pace real playback would take them (the file PCM's null slave
takes samples as fast as they come; the full pipe holds the mixer back),
so the bytes read are the program's output in time order.

The pointer rests on the side panel's "Classes" tab button for a second and
then clicks it. The skin's sounds, read here from their .wav files, each
started as a mixer voice starts (its volume rising over one mix block of
rate / 80 frames), are fitted to the recording's left channel at a place
and level each (least squares: the mix is the sum of its voices).
"button_enter" must explain what was recorded before the click;
"button_click" nothing of that, but what the enter sound leaves after it
(the release gives the button its hover back, which plays "button_enter"
again over the click).

Usage: zembra2_sounds.py ZEMBRA2 DATA
"""
import os
import re
import sys
import threading
import time
import wave

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zembra2_session import Session, centre, line, main_layout  # noqa: E402

SOUNDS = os.path.join("gui", "Skin.default", "Sounds")
FRAME_BYTES = 4  # 16-bit stereo
HEARD = 0.9   # the share of the recording a played sound explains at least
ABSENT = 0.5  # a sound not played explains less


class Recorder:
    """Reads the pipe in a thread at rate frames a second, keeping every
    byte."""

    def __init__(self, path, rate):
        self.path, self.rate = path, rate
        self.data = bytearray()
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        with open(self.path, "rb", buffering=0) as pipe:
            started = None
            while not self.stop:
                chunk = pipe.read(4096)
                if not chunk:
                    return
                with self.lock:
                    self.data += chunk
                    size = len(self.data)
                started = started or time.time()
                ahead = size / (self.rate * FRAME_BYTES) - (time.time() - started)
                if ahead > 0:
                    time.sleep(ahead)

    def size(self):
        with self.lock:
            return len(self.data)

    def left(self, start=0, end=None):
        with self.lock:
            data = bytes(self.data[start:end])
        samples = numpy.frombuffer(data[:len(data) // FRAME_BYTES * FRAME_BYTES], "<i2").astype(float)
        return samples[0::2]


def read_wav(path, rate):
    with wave.open(path) as w:
        samples = numpy.frombuffer(w.readframes(w.getnframes()), "<i2").astype(float)
        samples = samples.reshape(-1, w.getnchannels())[:, 0]
        own = w.getframerate()
    if own != rate:
        samples = numpy.interp(numpy.arange(0, len(samples), own / rate), numpy.arange(len(samples)), samples)
    return samples


def sliding_dots(recording, sound):
    """The dot product of the sound with every stretch of the recording of
    its length, through the FFT."""
    n = len(sound)
    size = 1 << int(numpy.ceil(numpy.log2(len(recording) + n)))
    dots = numpy.fft.irfft(numpy.fft.rfft(recording, size) * numpy.conj(numpy.fft.rfft(sound, size)), size)
    return dots[:len(recording) - n + 1]


def as_voice(sound, rate):
    """A sound as a mixer voice starts it: its volume rises in a straight
    line over the mix block of rate / 80 frames."""
    ramp = numpy.minimum(1.0, numpy.arange(1, len(sound) + 1) / float(rate // 80))
    return sound * ramp


def explained(recording, sounds, rounds=4):
    """How much of the recording's energy (0 to 1) the sounds explain, each
    at one place and level of its own: places found in turns, each against
    what the others leave, then the levels by least squares (the mix is the
    sum of its voices)."""
    if len(recording) < max(len(s) for s in sounds):
        return 0.0
    places = [0] * len(sounds)
    levels = numpy.zeros(len(sounds))

    def placed(i):
        column = numpy.zeros(len(recording))
        column[places[i]:places[i] + len(sounds[i])] = sounds[i]
        return column
    for _ in range(rounds):
        for i, sound in enumerate(sounds):
            others = sum((levels[j] * placed(j) for j in range(len(sounds)) if j != i), numpy.zeros(len(recording)))
            places[i] = int(numpy.abs(sliding_dots(recording - others, sound)).argmax())
            columns = numpy.stack([placed(j) for j in range(len(sounds))], axis=1)
            levels = numpy.linalg.lstsq(columns, recording, rcond=None)[0]
    rest = recording - columns @ levels
    total = float(recording @ recording)
    return 1.0 - float(rest @ rest) / total if total > 0 else 0.0


def added_share(recording, others, sound):
    """The share of what the other sounds leave unexplained that the sound
    explains: near 1 when it was played, near 0 when not."""
    left = 1.0 - explained(recording, others)
    if left <= 1e-9:
        return 0.0
    return (explained(recording, others + [sound]) - (1.0 - left)) / left


def chosen_rate(session):
    found = re.findall(r"Best playback samplerate chosen: (\d+) Hz", session.log())
    return int(found[-1]) if found else None


def main():
    program, data = sys.argv[1:3]
    session = Session(program, data, "zembra2_sounds_")
    home = os.path.join(session.folder, "home")
    os.mkdir(home)
    pipe = os.path.join(home, "playback.raw")
    os.mkfifo(pipe)
    with open(os.path.join(home, ".asoundrc"), "w") as rc:
        rc.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n' % pipe)
    os.environ["HOME"] = home
    os.environ.pop("XDG_CONFIG_HOME", None)
    # The start-up's chooser takes the lowest rate it may: 44100.
    recorder = Recorder(pipe, 44100)
    try:
        session.start()
        rate = chosen_rate(session)
        if rate is None:
            raise SystemExit("the log names no playback rate")
        recorder.rate = rate
        gui_h, gui_w = session.frame.shape[:2]
        rows, main, _, _ = main_layout(gui_w, gui_h)
        x, w = main[2]
        y, h = rows[3]
        tab_row = line(h, 0, 0, [1, -24, -24])[1]
        classes = (x + centre(line(w, 1, 1, [1, 1, 1])[1]), y + centre(tab_row))
        session.move(*classes)
        time.sleep(1.5)
        before_click = recorder.size()
        session.click(*classes)
        session.changed("the Classes page")
        time.sleep(1.5)
        enter = as_voice(read_wav(os.path.join(data, SOUNDS, "button_enter.wav"), rate), rate)
        click = as_voice(read_wav(os.path.join(data, SOUNDS, "button_click.wav"), rate), rate)
        early = recorder.left(0, before_click)
        late = recorder.left(before_click)
        found = {
            "enter before the click": explained(early, [enter]),
            "click before the click": added_share(early, [enter], click),
            # Releasing the button also gives its hover back, which plays
            # the enter sound again over the click.
            "click after the click": added_share(late, [enter], click),
        }
        print("recorded %.1f s at %d Hz; shares explained: %s"
              % (recorder.size() / (rate * FRAME_BYTES), rate,
                 ", ".join("%s %.4f" % (k, v) for k, v in found.items())))
        problems = []
        if found["enter before the click"] < HEARD:
            problems.append("resting on the button played no \"button_enter\" sound (%.4f)"
                            % found["enter before the click"])
        if found["click before the click"] > ABSENT:
            problems.append("\"button_click\" was heard before the click (%.4f)" % found["click before the click"])
        if found["click after the click"] < HEARD:
            problems.append("clicking the button played no \"button_click\" sound (%.4f)"
                            % found["click after the click"])
        problems += session.quit_problems()
        if problems:
            raise SystemExit("\n".join(problems))
        print("the button's enter and click sounds were heard through the playback device")
    finally:
        recorder.stop = True
        session.close()


if __name__ == "__main__":
    main()
