#!/usr/bin/env python3
"""check-report-results.py - fails when a function hands on the result of
report making without [[nodiscard]].

The report operations of IReports are [[nodiscard]]: a report that was not
made must be seen by its caller. A function that returns the result of one
of them (or of such a function, found the same way until no new one turns
up) is a wrapper of report making, and its declaration must carry
[[nodiscard]] too, or its callers could drop the result unseen.

A wrapper is a function whose body, at its own level (not in a lambda or a
nested block deeper than the function's), returns an expression calling a
report operation or a known wrapper. Tests are not checked.

Usage: scripts/check-report-results.py [TREE] [FOLDER...] (default: this
repository, the folders sms and gateway). Prints each wrapper without
[[nodiscard]] and exits 1, or how many wrappers it found and exits 0.
With --self-test it first checks itself on a small tree of its own: a
wrapper of a wrapper without [[nodiscard]] must be found, and none once it
has one.
"""
import pathlib
import re
import sys

OPERATIONS = {"CreateReport", "CreateSmsReport", "ContinueSmsSummaryReport", "CreateSmsSummaryReport",
              "CreateGenericReport", "createadminmessage"}
# A function's definition begins at the line's start; its name is the first
# one followed by an opening parenthesis that is not a function type's "()".
DEFINITION = re.compile(r"^[A-Za-z](?:[^;(]|\(\))*?\b(\w+)\s*\((?!\))")


def sources(tree, folders):
    for folder in folders:
        for path in sorted((tree / folder).rglob("*")):
            if path.suffix in (".cpp", ".h") and "tests" not in path.parts:
                yield path


def returns_by_function(path):
    """(function, returned expression) for each return at a function's own level."""
    current = None
    lines = path.read_text(errors="replace").splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        m = DEFINITION.match(line)
        if m and not line.rstrip().endswith(";"):
            current = m.group(1)
        stripped = line.strip()
        if current and re.match(r"^    return\b", line):
            expression = stripped
            while not expression.rstrip().endswith(";") and i + 1 < len(lines):
                i += 1
                expression += " " + lines[i].strip()
            yield current, expression
        i += 1


def check(tree, folders):
    files = list(sources(tree, folders))
    returns = [(path, name, expr) for path in files for name, expr in returns_by_function(path)]
    known = set(OPERATIONS)
    wrappers = {}
    grown = True
    while grown:
        grown = False
        for path, name, expr in returns:
            if name in wrappers:
                continue
            if any(re.search(r"\b" + op + r"\s*\(", expr) for op in known):
                known.add(name)
                wrappers[name] = path
                grown = True
    texts = " ".join(re.sub(r"\s+", " ", p.read_text(errors="replace")) for p in files)
    missing = [(name, path) for name, path in sorted(wrappers.items())
               if not re.search(r"\[\[nodiscard\]\](?:[^;{}()]|\(\))*?\b" + name + r"\s*\(", texts)]
    for name, path in missing:
        print(f"{path.relative_to(tree)}: {name} returns the result of report making without [[nodiscard]]")
    if missing:
        return 1
    print(f"{len(wrappers)} wrappers of report making, each [[nodiscard]]: {' '.join(sorted(wrappers))}")
    return 0


SELF_TEST_HEADER = """class C {
    %s int Tell(int type);
    [[nodiscard]] int Make(int type);
};
"""
SELF_TEST_SOURCE = """int C::Make(int type)
{
    return reports_->CreateGenericReport(type, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int C::Tell(int type)
{
    if (type < 0)
        return 0;
    return Make(type);
}
"""


def self_test():
    """The check finds a wrapper of a wrapper without [[nodiscard]], and passes it with one."""
    import tempfile
    for attribute, expected in (("", 1), ("[[nodiscard]]", 0)):
        with tempfile.TemporaryDirectory() as folder:
            tree = pathlib.Path(folder)
            (tree / "sms").mkdir()
            (tree / "sms" / "c.h").write_text(SELF_TEST_HEADER % attribute)
            (tree / "sms" / "c.cpp").write_text(SELF_TEST_SOURCE)
            if check(tree, ["sms"]) != expected:
                print(f"self-test: a wrapper {'with' if expected == 0 else 'without'} [[nodiscard]] was misjudged")
                return False
    return True


def main():
    args = sys.argv[1:]
    if args[:1] == ["--self-test"]:
        if not self_test():
            return 1
        args = args[1:]
    tree = pathlib.Path(args[0] if args else pathlib.Path(__file__).resolve().parent.parent)
    return check(tree, args[1:] or ["sms", "gateway"])


if __name__ == "__main__":
    sys.exit(main())
