"""Checks that the shared library exports every function the installed C++
headers declare, so that a declaration added to a public header without its
line in cmake/so2w.map fails here rather than at a consumer's link.

    check_exports.py LIBRARY HEADER...
"""
import re
import subprocess
import sys

# A declaration (not a definition) of a function at namespace scope: a return
# type, the name, the parameters, and a semicolon after them. Inline and
# template functions are defined in the headers and need no symbol.
DECLARATION = re.compile(r"^(?!\s*(?:inline|template|constexpr|static|//|#|return|using))"
                         r"[\w:<>,&*\s]+?\b(\w+)\s*\([^;{}]*\)\s*;", re.M)


def declared_functions(header):
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    names = set()
    for match in DECLARATION.finditer(text):
        names.add(match.group(1))
    return names


def main():
    library, headers = sys.argv[1], sys.argv[2:]
    symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                             text=True).stdout
    exported = {line.split()[-1] for line in symbols.splitlines() if line.strip()}
    missing = []
    for header in headers:
        for name in sorted(declared_functions(header)):
            prefix = f"_ZN4so2w{len(name)}{name}"
            if not any(symbol.startswith(prefix) for symbol in exported):
                missing.append(f"{header}: so2w::{name}")
    if missing:
        print("not exported by " + library + ":\n  " + "\n  ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
