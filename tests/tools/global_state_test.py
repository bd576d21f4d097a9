#!/usr/bin/env python3
"""Fails, listing them, when the core folders hold mutable process-wide state:
variables at namespace scope (anonymous namespaces included) or static ones in
functions and classes that are not const, and every thread_local. What is
allowed stands below with the reason. The sources are read as text: comments,
strings and preprocessor lines are blanked first, then the braces are followed
to know whether a statement stands in a namespace, a class or a function.

    global_state_test.py SOURCE_ROOT
"""

import os
import re
import sys

CORE = ["platform", "data", "genetic", "net", "kernels", "scoring", "training", "text"]

# (file, name): why it may stay.
ALLOWED = {
    # The signal registry: what the handlers reach, in fixed lock-free slots.
    ("platform/signals.cpp", "restoreTerminalHook"): "registry",
    ("platform/signals.cpp", "resumeTerminalHook"): "registry",
    ("platform/signals.cpp", "outputHook"): "registry",
    ("platform/signals.cpp", "temporarySlots"): "registry",
    ("platform/signals.cpp", "firstChunk"): "registry",
    ("platform/signals.cpp", "mappedCount"): "registry",
    # Set by the first handler that ends the process: no save makes a name after it.
    ("platform/signals.cpp", "endingBySignal"): "registry",
    # A test's hook into the handlers' clean-up; the program sets none.
    ("platform/signals.cpp", "cleanupHook"): "registry",
    # The handlers' own: the action a bus error not ours goes back to, the one
    # handler that ends the process on a bus error, and the message it writes
    # without allocating.
    ("platform/signals.cpp", "previousBusAction"): "registry",
    ("platform/signals.cpp", "busErrorSeen"): "registry",
    ("platform/signals.cpp", "message"): "registry",
    # Standard output: the process has one, and a handler that ends the process
    # must find what was printed and not yet written (write(2) of this buffer is
    # the async-signal-safe way). It belongs to the front end; the core never prints.
    ("platform/standard_output.cpp", "buffer"): "stdout",
    ("platform/standard_output.cpp", "used"): "stdout",
    ("platform/standard_output.cpp", "written"): "stdout",
    ("platform/standard_output.cpp", "writer"): "stdout",
    ("platform/standard_output.cpp", "deferredSignal"): "stdout",
    ("platform/standard_output.cpp", "lostError"): "stdout",
    ("platform/standard_output.cpp", "lineOpen"): "stdout",
    ("platform/standard_output.cpp", "buffering"): "stdout",
    # Text dropped once a noted signal found standard output taking none.
    ("platform/standard_output.cpp", "dropping"): "stdout",
    # The bus error handler's words, set by app/ at start-up.
    ("platform/signals.cpp", "busErrorBefore"): "registry",
    ("platform/signals.cpp", "busErrorAfter"): "registry",
    # A terminating signal the program ends by itself, once it wrote its checkpoint.
    ("platform/signals.cpp", "deferring"): "registry",
    ("platform/signals.cpp", "pendingSignal"): "registry",
    # The pipe that wakes a wait on the main thread when the signal came on another.
    ("platform/signals.cpp", "noticeRead"): "registry",
    ("platform/signals.cpp", "noticeWrite"): "registry",
    # The kernel dispatcher's choice: what this CPU runs, decided once.
    ("kernels/kernels.cpp", "chosen"): "dispatcher",
}

KEYWORDS_NOT_VARIABLES = re.compile(
    r"^\s*(using|typedef|template|friend|static_assert|extern|namespace|enum|struct|class|union|return|"
    r"public|private|protected|case|default|goto|break|continue|do|else|if|for|while|switch|try|catch)\b")


def blank(text):
    """The text with comments, string and character literals and preprocessor
    lines replaced by blanks (line breaks kept, so line numbers stay)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            j = i
            while j < n and (text[j] != "\n" or text[j - 1] == "\\"):
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        if c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "R" and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
                i = j
                continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
            continue
        if c == "\n":
            at_line_start = True
        elif not c.isspace():
            at_line_start = False
        out.append(c)
        i += 1
    return "".join(out)


def without_templates(statement):
    previous = None
    while previous != statement:
        previous = statement
        statement = re.sub(r"<[^<>;{}]*>", " ", statement)
    return statement


def declared_name(statement):
    """The variable a declaration statement defines, or None when it defines none
    (a function declaration, a type, an alias, a plain expression)."""
    s = " ".join(statement.split())
    if not s or KEYWORDS_NOT_VARIABLES.match(s) and not re.match(r"^(struct|class|union|enum)\s+\w+\s+\w+", s):
        return None
    s = without_templates(s)
    # The initializer goes: what is left is the declarator.
    s = s.split("=")[0]
    if "(" in s:
        # A function pointer ("void (*name)(int)") is a variable; any other
        # parenthesis opens a function's parameters.
        m = re.match(r"[^(]*\(\s*\*\s*(\w+)\s*\)", s)
        return m.group(1) if m else None
    s = re.sub(r"\[[^\]]*\]", " ", s)
    words = re.findall(r"[A-Za-z_]\w*", s)
    if len(words) < 2:
        return None  # an expression, or a lone type
    return words[-1]


def immutable(statement):
    s = without_templates(" ".join(statement.split())).split("=")[0]
    if re.search(r"\bconstexpr\b|\bconstinit\s+const\b", s):
        return True
    if "*" in s:
        return re.search(r"\*\s*const\b[^*]*$", s) is not None  # the pointer itself is const
    return re.search(r"\bconst\b", s) is not None


def findings(path, text):
    code = blank(text)
    found = []
    stack = []  # scope kinds: "namespace", "class", "function"
    statement = ""
    start_line = 1
    line = 1

    def report(stmt, at, why):
        name = declared_name(re.sub(r"\b(static|thread_local|inline|volatile|mutable)\b", " ", stmt))
        if name is not None:
            found.append((at, name, why, " ".join(stmt.split())))

    def scope():
        return stack[-1] if stack else "namespace"

    def judge(stmt, at):
        words = stmt.split()
        if not words:
            return
        if "thread_local" in words:
            report(stmt, at, "thread_local")
        elif scope() == "namespace":
            if not immutable(stmt) and not re.match(r"^\s*extern\b", stmt):
                report(stmt, at, "namespace scope")
        elif re.match(r"^\s*(inline\s+)?static\b", stmt) and not immutable(stmt):
            report(stmt, at, "static in a " + scope())

    for c in code:
        if c == "\n":
            line += 1
        if c in ";{}":
            if c == ";":
                judge(statement, start_line)
            elif c == "{":
                head = " ".join(statement.split())
                if scope() == "function":
                    judge(statement, start_line) if re.match(r"^\s*static\b", head) else None
                    stack.append("function")
                elif re.match(r"^(inline\s+)?namespace\b|^extern\s*\S*\s*$", head) or head == "":
                    stack.append("namespace" if head else scope())
                elif re.match(r"^(template\s*<.*>\s*)?(struct|class|union|enum)\b[^=()]*$", head):
                    stack.append("class")
                elif re.search(r"\)\s*(const|noexcept|override|final|\s)*(->[^{]*)?$", head) or head.startswith("[") \
                        or re.match(r"^(operator|~)", head):
                    stack.append("function")
                else:
                    # A brace initializer: the statement goes on to its ";".
                    judge(statement, start_line)
                    stack.append("initializer")
                statement = ""
                start_line = line
                continue
            else:
                if stack:
                    stack.pop()
            statement = ""
            start_line = line
            continue
        if not statement.strip():
            start_line = line
        if scope() == "initializer":
            continue
        statement += c
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = []
    for folder in CORE:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                full = os.path.join(dirpath, name)
                relative = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for at, variable, why, statement in findings(relative, text):
                    if (relative, variable) not in ALLOWED:
                        problems.append("%s:%d: %s (%s): %s" % (relative, at, variable, why, statement))
    if problems:
        print("mutable process-wide state in the core folders:")
        for problem in problems:
            print("  " + problem)
        return 1
    print("no mutable process-wide state outside the allowed list")
    return 0


if __name__ == "__main__":
    sys.exit(main())
