#!/usr/bin/env python3
"""Pulls the small deck texts out of the keyword tests (C string literals that
start with a keyword line) so the fuzzer can splice them into a full deck."""
import codecs, re, sys, pathlib

LIT = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
GAP = re.compile(r'^\s*$')
START = re.compile(r'^[A-Z][A-Z0-9_]{2,}\s*\n')


def literals(text):
    out, last_end, cur = [], None, None
    for m in LIT.finditer(text):
        if m.start() > 0 and text[m.start() - 1] == 'R':
            continue
        s = codecs.decode(m.group(1), 'unicode_escape')
        if cur is not None and GAP.match(text[last_end:m.start()]):
            cur += s
        else:
            if cur is not None:
                out.append(cur)
            cur = s
        last_end = m.end()
    if cur is not None:
        out.append(cur)
    return out


def main():
    root = pathlib.Path(sys.argv[1])
    seen = set()
    for f in sorted(root.glob('tests/*/*.cpp')):
        for s in literals(f.read_text()):
            if START.match(s) and '/' in s and s not in seen:
                seen.add(s)
                print(repr(s))


main()
