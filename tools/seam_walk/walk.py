"""The walk on from runTraining: the rooms (source files, a header and its .cpp one
room) that the first EVENTS function entries and exits of the main thread visit from
the first entry into runTraining, and how often the walk returns to a room it had
left (an event in another room than the one before, in a room the walk was in
before). WALK_ROOMS=1 lists the rooms.

    walk.py BINARY EVENTS_FILE SOURCE_ROOT [EVENTS]   (EVENTS: 1600)
"""
import collections
import os
import subprocess
import sys


def main(binary, events_file, root, count=1600):
    symbols = subprocess.run(["nm", "-C", binary], capture_output=True, text=True, check=True).stdout
    starts = [int(l.split()[0], 16) for l in symbols.splitlines() if " runTraining(" in l and " T " in l]
    events = []
    with open(events_file) as f:
        for line in f:
            kind, offset = line.split()
            events.append((kind == "1", int(offset, 16)))
    first = next(i for i, (enter, offset) in enumerate(events) if enter and offset in starts)
    walk = events[first:first + count]
    offsets = sorted({offset for _, offset in walk})
    lines = subprocess.run(["addr2line", "-e", binary] + ["%x" % o for o in offsets],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    room_of = {}
    for offset, place in zip(offsets, lines):
        path = os.path.relpath(os.path.realpath(place.split(":")[0]), os.path.realpath(root))
        room_of[offset] = os.path.splitext(path)[0]
    visited, returns, previous, per_room = set(), 0, None, collections.Counter()
    for _, offset in walk:
        room = room_of[offset]
        if room != previous:
            if room in visited:
                returns += 1
                per_room[room] += 1
            visited.add(room)
            previous = room
    if os.environ.get("WALK_ROOMS"):
        print(" ".join(sorted(visited)))
    print("%d events from runTraining: %d rooms, %d returns to rooms already left" % (len(walk), len(visited), returns))
    # The same, with a loop between two rooms (a call made once per weight or per
    # Sample) counted as one visit: the path's steps to and fro between the same two
    # rooms are folded into one there and back.
    path = [room_of[offset] for _, offset in walk]
    steps = [r for i, r in enumerate(path) if i == 0 or r != path[i - 1]]
    folded = []
    for room in steps:
        folded.append(room)
        while len(folded) >= 4 and folded[-1] == folded[-3] and folded[-2] == folded[-4]:
            del folded[-2:]
    seen, loops = set(), 0
    for room in folded:
        if room in seen:
            loops += 1
        seen.add(room)
    print("  with each loop between two rooms counted once: %d returns" % loops)
    for room, n in per_room.most_common(12):
        print("  %4d  %s" % (n, room))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], *(int(a) for a in sys.argv[4:]))
