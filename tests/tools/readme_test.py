#!/usr/bin/env python3
"""Runs every command block of README.md, the front page, as a reader would from the
repository root, and checks the links of README.md and docs/*.md.

    readme_test.py SOURCE_ROOT BUILD_DIR

The blocks run in a scratch folder that stands for the repository root: each entry of
the source root linked into it, and `build` linked to BUILD_DIR, so the build is the
one the tests already made and nothing is written into the repository. Every fenced
block says what it is by its info string, first the language, then words of ours:

    ```sh            run with bash -euo pipefail, from the root; it must end with status 0
    ```sh builds     the set-up command: its configure and build steps are checked to be
                     the project's own and left out (the build exists), the rest runs
    ```python        run with /usr/bin/python3, PYTHONPATH=build/python, from the root
    ```text output   lines the block run just before prints, in this order
    ```LANG norun    shown, not run (the full test command, a command that a script runs)

A block without an info string fails the test: each one must say whether it runs.
Exit status 0 when every block and link is right; 77 (skipped) when a block needs what
this machine lacks (faketime, the Python package) and everything else passed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FRONT_PAGE_LINES = 250  # the front page stays a front page; the rest lives in docs/
BUILD_STEPS = ('cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j"$(nproc)" && ')
TIMEOUT = 300  # a block that runs this long hangs: every block here takes seconds


# The faketime wrapper refuses to start, running nothing, when /dev/shm holds the
# semaphore named after its process number: libfaketime leaves one behind for every
# process it was preloaded into that a signal ended (the end-to-end cases end many so),
# and process numbers come round again. The block then runs again, under another number.
FAKETIME_REFUSED = "faketime: sem_open: File exists"


def blocks(text):
    """Yields (line number, info words, body) of each fenced block of markdown text."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(.*)$", lines[i])
        if m:
            start, info, body = i + 1, m.group(1).split(), []
            i += 1
            while i < len(lines) and lines[i] != "```":
                body.append(lines[i])
                i += 1
            if i == len(lines):
                raise SystemExit("README.md:%d: a block that is never closed" % start)
            yield start, info, "\n".join(body) + "\n"
        i += 1


def tail(text, lines=40):
    return "\n".join(text.rstrip("\n").split("\n")[-lines:])


def anchors(text):
    """The anchors of a markdown file's headings, as GitHub makes them."""
    found, seen = set(), {}
    inside = False
    for line in text.split("\n"):
        if line.startswith("```"):
            inside = not inside
        m = None if inside else re.match(r"^#{1,6} +(.*?) *$", line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            found.add(slug if n == 0 else "%s-%d" % (slug, n))
    return found


def check_links(root):
    """Returns the faults of the relative links of README.md and docs/*.md: a file that
    is not there, or an anchor that no heading of it makes."""
    faults = []
    pages = ["README.md"] + sorted("docs/" + f for f in os.listdir(os.path.join(root, "docs"))
                                   if f.endswith(".md"))
    for page in pages:
        text = open(os.path.join(root, page), encoding="utf-8").read()
        prose = re.sub(r"```.*?```", "", text, flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", prose):
            if re.match(r"^[a-z]+:", target):
                continue  # not a file of the repository
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(os.path.join(root, file)):
                faults.append("%s: a link to %s, which does not exist" % (page, target))
            elif anchor and file.endswith(".md") and anchor not in anchors(
                    open(os.path.join(root, file), encoding="utf-8").read()):
                faults.append("%s: a link to %s, whose heading does not exist" % (page, target))
    return faults


def scratch_root(root, build, where):
    """Makes `where` stand for the repository root: the source root's entries linked in,
    `build` the given build folder."""
    for name in os.listdir(root):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(root, name), os.path.join(where, name))
    os.symlink(build, os.path.join(where, "build"))


def lacks(info, body, build):
    """Returns what this machine lacks for a block to run, or None."""
    if "faketime" in body and shutil.which("faketime") is None:
        return "faketime (Debian package faketime)"
    needs_python = info[0] == "python" or "build/python" in body
    if needs_python and not os.path.isdir(os.path.join(build, "python", "vostek")):
        return "the Python package (a build with -DVOSTEK_PYTHON=ON)"
    return None


def main():
    root, build = (os.path.abspath(a) for a in sys.argv[1:3])
    text = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    faults = check_links(root)
    if text.count("\n") >= FRONT_PAGE_LINES:
        faults.append("README.md has %d lines: a front page has fewer than %d, the rest goes to docs/"
                      % (text.count("\n"), FRONT_PAGE_LINES))
    skipped, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="vostek_readme_") as scratch:
        where = os.path.join(scratch, "repository")
        os.mkdir(where)
        scratch_root(root, build, where)
        env = dict(os.environ, HOME=scratch, TMPDIR=scratch, LC_ALL="C.UTF-8")
        env.pop("PYTHONPATH", None)
        last = None  # (line, stdout) of the block run last
        for line, info, body in blocks(text):
            if not info:
                faults.append("README.md:%d: a block without an info string: say what it is "
                              "(sh, python, text output, or LANG norun)" % line)
                continue
            if "norun" in info[1:]:
                continue
            if info == ["text", "output"]:
                if last is None:
                    faults.append("README.md:%d: an output block after no block that ran" % line)
                    continue
                wanted = body.rstrip("\n").split("\n")
                printed = iter(last[1].split("\n"))
                if not all(any(w == p for p in printed) for w in wanted):
                    faults.append("README.md:%d: the block at line %d does not print these lines "
                                  "in this order:\n%s\nit printed, at the end:\n%s"
                                  % (line, last[0], body, tail(last[1])))
                continue
            if info[0] == "sh" and info[1:] in ([], ["builds"]):
                if info[1:] == ["builds"]:
                    if not body.startswith(BUILD_STEPS):
                        faults.append("README.md:%d: the set-up block does not begin with the "
                                      "build steps %r" % (line, BUILD_STEPS))
                        continue
                    body = body[len(BUILD_STEPS):]
                command = ["bash", "-euo", "pipefail", "-c", body]
            elif info == ["python"]:
                command = ["/usr/bin/python3", "-c", body]
                env_block = dict(env, PYTHONPATH=os.path.join(where, "build", "python"))
            else:
                faults.append("README.md:%d: an info string this test does not know: %r"
                              % (line, " ".join(info)))
                continue
            missing = lacks(info, body, build)
            if missing:
                skipped.append("README.md:%d needs %s" % (line, missing))
                last = None
                continue
            for attempt in range(20):
                done = subprocess.run(command, cwd=where, env=env_block if info == ["python"] else env,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      timeout=TIMEOUT)
                if FAKETIME_REFUSED not in done.stdout:
                    break
            ran += 1
            if done.returncode != 0:
                faults.append("README.md:%d: the block ends with status %d:\n%s\n%s"
                              % (line, done.returncode, body, tail(done.stdout)))
            last = (line, done.stdout)
    for fault in faults:
        print(fault)
    print("%d blocks of README.md ran" % ran)
    for skip in skipped:
        print("skipped: %s" % skip)
    if faults:
        return 1
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
