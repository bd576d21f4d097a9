"""Fails, naming file and line, when the words of a message of the text room
(text/console_text.cpp) are written in a string anywhere else in the sources:
every message the command line prints or Python shows is worded once, there.

    message_room_test.py SOURCE_ROOT
"""

import os
import re
import sys

ROOM = os.path.join("text", "console_text.cpp")
# The folders whose code could word a message; tests and benches quote them to check them.
FOLDERS = ["platform", "data", "net", "kernels", "scoring", "genetic", "training", "text", "cluster", "app",
           os.path.join("python", "src"), os.path.join("python", "vostek")]
SOURCES = (".cpp", ".h", ".py")

# A string literal of C++ or Python, either quote.
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"|\'((?:[^\'\\\n]|\\.)*)\'')
# What splits a message's words: printf conversions, escapes.
SPLIT = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?[a-zA-Z]|\\[nt\\\"']")
SHORTEST = 20  # fragments shorter than this are words any text may share ("input layer neurons")


# A C++ line comment (a comment may name a message it is about).
COMMENT = re.compile(r"^\s*//.*$", re.M)


def literals(text):
    text = COMMENT.sub("", text)
    for match in LITERAL.finditer(text):
        yield text.count("\n", 0, match.start()) + 1, match.group(1) or match.group(2) or ""


def fragments(literal):
    for part in SPLIT.split(literal):
        part = part.strip(" .:")
        if len(part) >= SHORTEST and " " in part:
            yield part


def main(root):
    room = os.path.join(root, ROOM)
    words = set()
    with open(room, encoding="utf-8") as f:
        for _, literal in literals(f.read()):
            words.update(fragments(literal))
    if not words:
        print("no messages found in " + ROOM)
        return 1
    found = []
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                path = os.path.join(base, name)
                if not name.endswith(SOURCES) or os.path.samefile(path, room):
                    continue
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for line, literal in literals(text):
                    for word in words:
                        if word in literal:
                            found.append("%s:%d: %r" % (os.path.relpath(path, root), line, word))
    for place in found:
        print(place)
    print("%d message words outside %s (%d checked)" % (len(found), ROOM, len(words)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
