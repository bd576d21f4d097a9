"""Fails, naming them, when an input file of an end-to-end case (tests/e2e/cases/*/input/)
has the bytes of a shared fixture (tests/e2e/fixtures/) or of another case's input:
each input is kept once. With --fix it moves such files into tests/e2e/fixtures/ and
names them in the cases' fixtures files instead (check the result before committing).

    e2e_fixtures_test.py SOURCE_ROOT [--fix]
"""

import collections
import hashlib
import os
import sys


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def main(root, fix):
    e2e = os.path.join(root, "tests", "e2e")
    fixtures_dir = os.path.join(e2e, "fixtures")
    cases_dir = os.path.join(e2e, "cases")
    fixtures = {digest(os.path.join(fixtures_dir, n)): n for n in sorted(os.listdir(fixtures_dir))}
    inputs = collections.defaultdict(list)  # digest: [(case, relative path)]
    for case in sorted(os.listdir(cases_dir)):
        folder = os.path.join(cases_dir, case, "input")
        for base, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(base, name)
                inputs[digest(path)].append((case, os.path.relpath(path, folder)))
    shared = {h: places for h, places in inputs.items() if h in fixtures or len(places) > 1}
    for h, places in sorted(shared.items(), key=lambda item: item[1]):
        fixture = fixtures.get(h)
        if fixture is None:
            fixture = os.path.basename(places[0][1])
            while fixture in fixtures.values() or os.path.exists(os.path.join(fixtures_dir, fixture)):
                fixture = "_" + fixture
        for case, rel in places:
            print("%s/input/%s: the bytes of the fixture %s" % (case, rel, fixture))
        if not fix:
            continue
        if h not in fixtures:
            os.rename(os.path.join(cases_dir, places[0][0], "input", places[0][1]),
                      os.path.join(fixtures_dir, fixture))
            fixtures[h] = fixture
        for case, rel in places:
            path = os.path.join(cases_dir, case, "input", rel)
            if os.path.exists(path):
                os.remove(path)
            with open(os.path.join(cases_dir, case, "fixtures"), "a") as listing:
                listing.write(rel + "\n" if rel == fixture else "%s %s\n" % (rel, fixture))
    if fix:
        for base, _, _ in sorted(os.walk(cases_dir), key=lambda walked: -len(walked[0])):
            inside = os.path.relpath(base, cases_dir).split(os.sep)
            if len(inside) > 1 and inside[1] == "input" and not os.listdir(base):
                os.rmdir(base)  # an input folder emptied
    print("%d input files kept in more than one place%s" % (sum(len(p) for p in shared.values()),
                                                              " (moved)" if fix else ""))
    return 0 if fix or not shared else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], "--fix" in sys.argv[2:]))
