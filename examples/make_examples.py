#!/usr/bin/env python3
"""Writes the example data set of vostek into this folder (fixed seed, so it can be remade).

Two classes of short noisy waveforms, 24 values each:
  class 1: a pulse that rises early and decays slowly ("early" events),
  class 2: a pulse that rises late and decays fast ("late" events).
Every sample form the tool reads is used: binary float32 files with ".hea" headers
(several vectors each), text sample files (one vector each) and inline entries.
"""
import math
import os
import random
import struct

LENGTH = 24
HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261222)


def waveform(cls):
    if cls == 1:
        onset = rng.uniform(2.0, 9.0)
        decay = rng.uniform(4.0, 7.0)
    else:
        onset = rng.uniform(8.0, 15.0)
        decay = rng.uniform(1.5, 3.5)
    amplitude = rng.uniform(0.8, 1.2)
    values = []
    for t in range(LENGTH):
        x = t - onset
        pulse = amplitude * (x / decay) * math.exp(1.0 - x / decay) if x > 0 else 0.0
        values.append(pulse + rng.gauss(0.0, 0.08))
    return values


def fmt(v):
    return "%.4f" % v


def write_binary(rel, vectors):
    path = os.path.join(HERE, rel)
    with open(path, "wb") as f:
        for vec in vectors:
            f.write(struct.pack("<%df" % LENGTH, *vec))
    with open(os.path.splitext(path)[0] + ".hea", "w") as f:
        f.write("%d %d\n" % (len(vectors), LENGTH))


def write_text(rel, vec):
    with open(os.path.join(HERE, rel), "w") as f:
        for i in range(0, LENGTH, 8):
            f.write(" ".join(fmt(v) for v in vec[i:i + 8]) + "\n")


def inline_entry(name, vec, label=None):
    line = name if label is None else "%s %d" % (name, label)
    return line + "\n" + " ".join(fmt(v) for v in vec) + "\n"


def main():
    os.makedirs(os.path.join(HERE, "data"), exist_ok=True)
    lists = {"class1.txt": "", "class2.txt": "", "validation.txt": "", "test.txt": ""}

    # Training data: binary files of 20 vectors, a few text files and inline entries per class.
    for cls in (1, 2):
        listing = ""
        for part in range(3):
            name = "data/train%d_%d.f32" % (cls, part)
            write_binary(name, [waveform(cls) for _ in range(20)])
            listing += name + "\n"
        for k in range(4):
            name = "data/train%d_text%d.txt" % (cls, k)
            write_text(name, waveform(cls))
            listing += name + "\n"
        for k in range(4):
            listing += inline_entry("inline%d_%d" % (cls, k), waveform(cls))
        lists["class%d.txt" % cls] = listing

    # Validation and test lists carry a label on every line.
    for kind, per_class in (("validation", 15), ("test", 40)):
        listing = ""
        for cls in (1, 2):
            name = "data/%s%d.f32" % (kind, cls)
            write_binary(name, [waveform(cls) for _ in range(per_class)])
            listing += "%s %d\n" % (name, cls)
        for cls in (1, 2):
            name = "data/%s%d_text.txt" % (kind, cls)
            write_text(name, waveform(cls))
            listing += "%s %d\n" % (name, cls)
        for cls in (1, 2):
            listing += inline_entry("%s_inline%d" % (kind, cls), waveform(cls), cls)
        lists[kind + ".txt"] = listing

    for name, text in lists.items():
        with open(os.path.join(HERE, name), "w") as f:
            f.write(text)
    # Only the layer sizes: the weights are drawn at random when training starts.
    with open(os.path.join(HERE, "net.nn"), "w") as f:
        f.write("3\n%d 6 1\n" % LENGTH)


if __name__ == "__main__":
    main()
