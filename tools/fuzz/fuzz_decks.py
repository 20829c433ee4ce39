#!/usr/bin/env python3
"""Mutation fuzzer for the porosim binary (best built with POROSIM_SANITIZE=ON).

Seeds: examples/tiny.txt, the decks in tools/fuzz/seeds/, and tiny.txt with
each deck fragment of the keyword tests spliced in. Each case is a seed with a
few mutations (odd numbers, numbers scaled by odd factors, counts off by one,
lost or extra "/", dropped, repeated or swapped keywords, truncation, byte
edits). A case is flagged on a signal, a sanitizer report, a timeout, or exit
status 0 (a deck that cannot be simulated must never report success).
With --runs the seeds are decks that run (--seeds, default the example and
regression decks): a mutant may then be legal, and status 0 is flagged only
when a results table or the screen shows a NaN or an infinity. Flagged decks
are written to --out.

A refusal (a non-zero status without a signal) is "located" when its last
lines name a deck line ("line 12 of deck.txt"): the deck was refused as read.
A run that stops later and names a cell "(i, j, k)", a well, a mechanics
element or node, or the time it stopped at is a "runtime failure": the user
learns where the run failed but not which input made it fail. Anything else
is "unlocated": the user is not told what to mend. --max-unlocated sets the
share of refusals (runtime failures included) that may be unlocated (default
1 %); the unlocated messages, by count, go to unlocated.txt in --out with one
deck per message. The runtime failures go to runtime_failures.txt grouped by
the keywords whose data the mutations changed, with one deck per group.

usage: fuzz_decks.py BINARY [--cases N] [--jobs J] [--seed S] [--out DIR] [--runs [--seeds DECK...]]
"""
import argparse, ast, os, random, re, resource, shutil, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

ODD_NUMBERS = ['-1', '0', '-0', '1e308', '1e309', '-1e308', 'nan', 'NaN', 'inf', '-inf', '2147483647',
               '2147483648', '-2147483649', '9999999999', '99999999999999999999', '1e-320', '0.5', '-0.5',
               '0x7fffffff', '0xffffffff', '077', 'x', '*', '3*', '0*1', '-3*2', '1000000000*1', '2*',
               '*2', '1e9', '-2', '3', '100', '1.5e10', '', '""', '"/"', '1*']
KEYWORD = re.compile(r'^[A-Z][A-Z0-9_]*\s*$')


def running_decks():
    # The decks only: a run of an example leaves its tables and results beside it.
    decks = [os.path.join(ROOT, 'examples', n) for n in sorted(os.listdir(os.path.join(ROOT, 'examples')))
             if n.endswith('.txt') and n.count('.') == 1]
    reg = os.path.join(ROOT, 'tests', 'regression')
    for case in sorted(os.listdir(reg)):
        deck = os.path.join(reg, case, 'deck.txt')
        if os.path.exists(deck):
            decks.append(deck)
    return decks


def family(path):
    """The family of a seed deck, for the counts per family."""
    name = os.path.basename(os.path.dirname(path)) if path.endswith('deck.txt') else os.path.basename(path)[:-4]
    for fam, words in (('restart', ('restart',)), ('mechanics', ('poroelastic',)), ('multisegment', ('msw',)),
                       ('active window', ('active_window',)), ('reactions', ('reactive', 'calcite')),
                       ('thermal', ('steam', 'thermal', 'hot_water')),
                       ('compositional', ('compositional', 'co2', 'gamma', 'gas_injection', 'kvalue')),
                       ('black oil', ('deadoil', 'blackoil', 'waterflood', 'tiny', 'horizontal', 'field_rate',
                                      'injector', 'layered', 'shut_producer', 'tv_seq'))):
        if any(w in name for w in words):
            return fam
    return 'other'


def restart_extras(path, restart_dir):
    """A restart deck's own results file to start from, when one was made."""
    src = os.path.join(os.path.dirname(path), 'restart_of')
    if not os.path.exists(src) or not restart_dir:
        return {}
    name = open(src).read().strip() + '.vars.h5'
    h5 = os.path.join(restart_dir, name)
    return {name: ('link', h5)} if os.path.exists(h5) else {}


def load_seeds():
    tiny = open(os.path.join(ROOT, 'examples', 'tiny.txt')).read()
    seeds = [tiny]
    seed_dir = os.path.join(HERE, 'seeds')
    for name in sorted(os.listdir(seed_dir)):
        if name.endswith('.txt'):
            seeds.append(open(os.path.join(seed_dir, name)).read())
    frag = subprocess.run([sys.executable, os.path.join(HERE, 'extract_fragments.py'), ROOT],
                          capture_output=True, text=True, check=True).stdout
    fragments = [ast.literal_eval(line) for line in frag.splitlines() if line.strip()]
    anchors = ['\nDEPTH\n', '\nWELSPECS\n', '\nOUTPUT\n', '\nEND\n']
    full = list(seeds)
    for f in fragments:
        for a in anchors:
            i = tiny.find(a)
            seeds.append(tiny[:i + 1] + f + tiny[i + 1:])
        for other in full[1:]:  # the other full decks, just before their first TSTEP
            i = other.find('\nTSTEP\n')
            seeds.append(other[:i + 1] + f + other[i + 1:])
    return seeds, fragments


def blocks(text):
    """Splits a deck into keyword blocks (keyword line plus its data lines)."""
    out, cur = [], []
    for line in text.splitlines(keepends=True):
        if KEYWORD.match(line) and cur:
            out.append(''.join(cur))
            cur = []
        cur.append(line)
    if cur:
        out.append(''.join(cur))
    return out


def mutate_tokens(text, rng, fn):
    toks = re.split(r'(\s+)', text)
    idx = [i for i, t in enumerate(toks) if t and not t.isspace()]
    if not idx:
        return text
    i = rng.choice(idx)
    toks[i] = fn(toks[i])
    return ''.join(toks)


def is_number(t):
    try:
        float(t.split('*')[-1] if '*' in t else t)
        return True
    except ValueError:
        return False


KIND_NAMES = ['odd number', 'odd number', 'odd number', 'count off by one', 'lost "/"', 'extra "/" or token',
              'dropped keyword', 'repeated keyword', 'swapped keywords', 'truncation', 'byte edits',
              'spliced fragment', 'deleted token', 'duplicated token', 'scaled number', 'moved to another section',
              'repeat count', 'unit mistake', 'table out of order', 'keyword of another family',
              'restart of another file', 'odd INCLUDE', 'device or FIFO', 'deck is no file', 'deep INCLUDE chain',
              'huge count', 'value in an unread item', '* in a keyword', 'T or p in other units']
# Blocks of the other decks, for a keyword of another family (thermal or
# compositional data in a black-oil deck and the reverse); set by main.
FOREIGN_BLOCKS = []
# Files a RESTART or INCLUDE mutant may name; run_case puts them beside the deck.
RESTART_NAMES = ['foreign.vars.h5', 'truncated.vars.h5', 'corrupt.vars.h5', 'empty.vars.h5', 'text.vars.h5',
                 'missing.vars.h5']
INCLUDE_NAMES = ['.', 'sub', 'deck.txt', 'binary.inc', 'corrupt.vars.h5', 'empty.vars.h5']
# Files that are no regular files: a FIFO no one writes (made beside the deck),
# devices, the process's own memory; and a quoted name with a blank.
SPECIAL_INCLUDES = ['fifo.inc', '/dev/zero', '/dev/null', '/dev/urandom', '/dev/full', '/proc/self/mem',
                    '/proc/self/fd/0', '/dev/stdin', '"a b.inc"', "'a b.inc'"]
# What a run is given in place of its deck (the first line of the mutant says).
SPECIAL_DECKS = ['fifo.txt', '/dev/zero', '/dev/null', '/dev/urandom', '/proc/self/mem', 'sub']
DECK_MARK = '-- FUZZ-DECK-PATH '
# Keywords that take a count or a size; a huge one must be refused by name, not
# grow to the memory limit or the disk's size.
COUNT_KEYWORDS = ['DIMENS', 'CSAT', 'KVTABLIM', 'MODEL', 'SEQCONV', 'STREAMLINES', 'GMDIMENS', 'NELEMENTS',
                  'NKINETICS', 'NEQUILIBRIUM', 'MPFACONNS', 'NONLINEAR', 'TUNING', 'WELSEGS', 'EQUALREG',
                  'FIPNUM', 'SATNUM', 'PVTNUM', 'ACTNUMBOX', 'ACTIVEWINDOW', 'LINEAR', 'HDF5', 'OUTPUT']
HUGE_COUNTS = ['65535', '65536', '1000000', '2000000000', '2147483647', '2147483648', '4294967297', '1e9', '1e18']
COUNT_BLOCKS = ['STREAMLINES\n%s /\n', 'CSAT\n1.0 400.0 %s 1e-3 /\n', 'NELEMENTS\n%s /\n', 'NKINETICS\n%s /\n',
                'NEQUILIBRIUM\n%s /\n', 'KVTABLIM\n%s %s 1.0 400.0 280.0 400.0 /\n', 'SEQCONV\n%s 1e-3 /\n']
# Keywords whose values are temperatures (K) or pressures (bar), for values in
# other units: Celsius, Fahrenheit; psi, kPa, Pa, MPa, atm.
TEMPERATURE_KEYWORDS = ['TEMP', 'WINJTEMP', 'HEATER', 'TCRIT', 'TEMPVD', 'ROCK', 'WCONINJE', 'KVTABLIM', 'CSAT']
PRESSURE_KEYWORDS = ['PRESSURE', 'PRESSVD', 'ROCK', 'WCONPROD', 'WCONINJE', 'PVTW', 'PVDO', 'PVTO', 'PVDG',
                     'PCRIT', 'EQUIL', 'CSAT', 'KVTABLIM', 'GASLIQKV']
NUMBER = re.compile(r'^-?[0-9.]+([eE][-+]?\d+)?$')


def sections(b):
    """Indices of the TSTEP blocks: the sections end there."""
    return [i for i, blk in enumerate(b) if blk.split(None, 1)[0:1] == ['TSTEP']]


def mutate_new(kind, text, rng):
    b = blocks(text)
    toks = re.split(r'(\s+)', text)
    nums = [i for i, t in enumerate(toks) if t and NUMBER.match(t) and is_number(t)]
    if kind == 15 and len(b) > 2:  # a keyword block moved across a TSTEP
        cuts = sections(b)
        i = rng.randrange(len(b))
        blk = b.pop(i)
        if cuts:
            c = rng.choice(cuts)
            j = c if i > c else min(len(b), c + rng.randint(0, 2))
        else:
            j = rng.randrange(len(b) + 1)
        b.insert(j, blk)
        return ''.join(b)
    if kind == 16 and nums:  # repeat counts: 0*, 1e9*, a count on its own
        i = rng.choice(nums)
        toks[i] = rng.choice(('0*', '0*' + toks[i], '1e9*', '1e9*' + toks[i], '1000000000*' + toks[i],
                              '2147483648*' + toks[i], '-1*' + toks[i], '2.5*' + toks[i], '3*', toks[i] + '*'))
        return ''.join(toks)
    if kind == 17 and nums:  # unit mistakes
        i = rng.choice(nums)
        v = float(toks[i])
        if v > 250:  # kelvin given in Celsius, or a temperature of 0 K and below
            v = rng.choice((v - 273.15, 0.0, -v, v - 546.3))
        else:  # bar given in psi or kPa, metres in feet, fractions in per cent
            v *= rng.choice((14.5038, 100.0, 3.2808, 1e-5, 0.0689476))
        toks[i] = repr(v)
        return ''.join(toks)
    if kind == 18:  # a table not in order: two rows swapped, or a column reversed
        tables = [k for k, blk in enumerate(b) if blk.count('\n') > 3]
        if tables:
            k = rng.choice(tables)
            lines = b[k].split('\n')
            rows = [n for n, l in enumerate(lines[1:], 1) if l.split() and NUMBER.match(l.split()[0])]
            if len(rows) >= 2:
                r1, r2 = rng.sample(rows, 2)
                if rng.random() < 0.7:
                    lines[r1], lines[r2] = lines[r2], lines[r1]
                else:  # one value of a row repeated in the next: a flat step
                    a, c = lines[r1].split(), lines[r2].split()
                    if a and c:
                        c[0] = a[0]
                        lines[r2] = ' '.join(c)
                b[k] = '\n'.join(lines)
        return ''.join(b)
    if kind == 19 and FOREIGN_BLOCKS:  # a keyword of another family
        blk = rng.choice(FOREIGN_BLOCKS)
        b.insert(rng.randrange(len(b) + 1), blk if blk.endswith('\n') else blk + '\n')
        return ''.join(b)
    if kind == 20:  # RESTART naming a foreign, truncated or corrupt file
        rec = 'RESTART\n%s %s /\n' % (rng.choice(RESTART_NAMES), rng.choice(('0', '10', '60', '1e9', '30.5', '*')))
        cuts = sections(b)
        b.insert(cuts[0] if cuts and rng.random() < 0.8 else rng.randrange(len(b) + 1), rec)
        return ''.join(b)
    if kind == 21:  # INCLUDE of a folder, of the deck itself or of a binary file
        b.insert(rng.randrange(len(b) + 1), 'INCLUDE\n%s\n/\n' % rng.choice(INCLUDE_NAMES))
        return ''.join(b)
    if kind == 22:  # INCLUDE of a FIFO, a device, the process's memory, a name with a blank
        b.insert(rng.randrange(len(b) + 1), 'INCLUDE\n%s\n/\n' % rng.choice(SPECIAL_INCLUDES))
        return ''.join(b)
    if kind == 23:  # the deck itself is a FIFO, a device or a folder
        return DECK_MARK + rng.choice(SPECIAL_DECKS) + '\n' + text
    if kind == 24:  # a chain of INCLUDEs, each file naming the next
        depth = rng.choice((20, 100, 257, 1000, 3000))
        b.insert(rng.randrange(len(b) + 1), 'INCLUDE\nchain%d_0.inc\n/\n' % depth)
        return ''.join(b)
    if kind == 25:  # a huge count in a count-taking keyword, or one added
        counted = [k for k, blk in enumerate(b) if blk.split(None, 1)[0:1] and blk.split(None, 1)[0] in COUNT_KEYWORDS
                   and re.search(r'(?<![\w.*])\d+(?![\w.*])', blk.split('\n', 1)[-1])]
        if counted and rng.random() < 0.6:
            k = rng.choice(counted)
            head, body = b[k].split('\n', 1)
            ints = list(re.finditer(r'(?<![\w.*])\d+(?![\w.*])', body))
            m = rng.choice(ints)
            b[k] = head + '\n' + body[:m.start()] + rng.choice(HUGE_COUNTS) + body[m.end():]
        else:
            blk = rng.choice(COUNT_BLOCKS)
            blk = blk % tuple(rng.choice(HUGE_COUNTS) for _ in range(blk.count('%s')))
            cuts = sections(b)
            b.insert(cuts[0] if cuts else rng.randrange(len(b) + 1), blk)
        return ''.join(b)
    if kind == 26:  # a value where the reader reads nothing: extra items before a record's "/"
        lines = text.split('\n')
        recs = [i for i, l in enumerate(lines) if '/' in l.split('--')[0] and not l.lstrip().startswith('/')]
        if recs:
            i = rng.choice(recs)
            at = lines[i].index('/')
            extra = rng.choice(('7.5', '1', '0', '* 3.0', 'X', '1 2 3', '1e9', '-1', 'OPEN'))
            lines[i] = lines[i][:at] + extra + ' ' + lines[i][at:]
        return '\n'.join(lines)
    if kind == 27:  # "*" (a default) for any data value, words included
        k = rng.randrange(len(b)) if b else 0
        if b and '\n' in b[k]:
            head, body = b[k].split('\n', 1)
            toks = re.split(r'(\s+)', body)
            idx = [i for i, t in enumerate(toks) if t and not t.isspace() and t != '/' and not t.startswith('--')]
            if idx:
                i = rng.choice(idx)
                toks[i] = rng.choice(('*', '*', '2*', '10*', '1*'))
                b[k] = head + '\n' + ''.join(toks)
        return ''.join(b)
    if kind == 28:  # a temperature or a pressure in other units
        want = rng.random() < 0.5
        keys = TEMPERATURE_KEYWORDS if want else PRESSURE_KEYWORDS
        found = [k for k, blk in enumerate(b) if blk.split(None, 1)[0:1] and blk.split(None, 1)[0] in keys]
        if found:
            k = rng.choice(found)
            head, body = b[k].split('\n', 1)
            toks = re.split(r'(\s+)', body)
            idx = [i for i, t in enumerate(toks) if t and NUMBER.match(t.split('*')[-1] or 'x')]
            if idx:
                i = rng.choice(idx)
                pre, _, v = toks[i].rpartition('*')
                try:
                    x = float(v)
                except ValueError:  # "0.05." matches the pattern
                    return ''.join(b)
                if want:  # kelvin written in Celsius or Fahrenheit
                    x = rng.choice((x - 273.15, (x - 273.15) * 1.8 + 32.0, 0.0, -273.15))
                else:  # bar written in psi, kPa, Pa, MPa or atm
                    x *= rng.choice((14.5038, 100.0, 1e5, 0.1, 0.986923))
                toks[i] = (pre + '*' if pre else '') + repr(x)
                b[k] = head + '\n' + ''.join(toks)
        return ''.join(b)
    return text


def mutate(text, rng, fragments, kinds=None):
    kind = rng.randrange(len(KIND_NAMES))
    if kinds is not None:
        kinds.add(KIND_NAMES[kind])
    if kind >= 15:
        return mutate_new(kind, text, rng)
    if kind == 14:  # a number scaled by an odd factor: zero, a sign, far out of range
        toks = re.split(r'(\s+)', text)
        nums = [i for i, t in enumerate(toks) if t and re.match(r'^-?[0-9.]+([eE][-+]?\d+)?$', t)]
        if nums:
            i = rng.choice(nums)
            f = rng.choice((0.0, -1.0, 1e20, 1e300, 1e-300, 10.0, 0.1, 2.0))
            try:
                toks[i] = repr(float(toks[i]) * f)
            except (ValueError, OverflowError):
                pass
        return ''.join(toks)
    if kind in (0, 1, 2):  # a number becomes an odd value
        toks = re.split(r'(\s+)', text)
        nums = [i for i, t in enumerate(toks) if t and is_number(t)]
        if nums:
            toks[rng.choice(nums)] = rng.choice(ODD_NUMBERS)
        return ''.join(toks)
    if kind == 3:  # count or value off by one
        def off(t):
            m = re.match(r'^(-?\d+)(\*.*)?$', t)
            if not m:
                return t
            return str(int(m.group(1)) + rng.choice((-1, 1))) + (m.group(2) or '')
        toks = re.split(r'(\s+)', text)
        nums = [i for i, t in enumerate(toks) if re.match(r'^-?\d+(\*.*)?$', t or '')]
        if nums:
            i = rng.choice(nums)
            toks[i] = off(toks[i])
        return ''.join(toks)
    if kind == 4:  # a "/" disappears
        pos = [m.start() for m in re.finditer('/', text)]
        if pos:
            p = rng.choice(pos)
            return text[:p] + text[p + 1:]
        return text
    if kind == 5:  # an extra "/" or an extra token
        lines = text.split('\n')
        i = rng.randrange(len(lines))
        lines.insert(i, rng.choice(['/', '1 /', '* /', '"', '--', 'END', 'x']))
        return '\n'.join(lines)
    b = blocks(text)
    if kind == 6 and len(b) > 1:  # drop a keyword block
        del b[rng.randrange(len(b))]
        return ''.join(b)
    if kind == 7 and b:  # repeat a keyword block somewhere
        blk = rng.choice(b)
        b.insert(rng.randrange(len(b) + 1), blk)
        return ''.join(b)
    if kind == 8 and len(b) > 1:  # swap two keyword blocks
        i, j = rng.randrange(len(b)), rng.randrange(len(b))
        b[i], b[j] = b[j], b[i]
        return ''.join(b)
    if kind == 9:  # truncate
        return text[:rng.randrange(len(text) + 1)]
    if kind == 10:  # byte edits
        data = bytearray(text.encode('latin-1', 'replace'))
        for _ in range(rng.randint(1, 4)):
            if not data:
                break
            p = rng.randrange(len(data))
            op = rng.randrange(3)
            if op == 0:
                data[p] = rng.randrange(256)
            elif op == 1:
                del data[p]
            else:
                data.insert(p, rng.choice(b'0123456789-+*/."\n eE,\t#x'))
        return data.decode('latin-1')
    if kind == 11 and b:  # splice in a fragment of another family
        b.insert(rng.randrange(len(b) + 1), rng.choice(fragments))
        return ''.join(b)
    if kind == 12:  # delete a token
        return mutate_tokens(text, rng, lambda t: '')
    # duplicate a token
    return mutate_tokens(text, rng, lambda t: t + ' ' + t)


# What a refusal at read time names: a deck line. What a failure of the run
# names: a cell, a well, an element or a node, or the time it stopped at.
LOCATED = re.compile(r'\bline \d+ of \S')
RUNTIME_PLACE = re.compile(r'\b[Cc]ell \(\d+, \d+, \d+\)|\b([Ww]ell|[Ii]njector|[Pp]roducer) "?[A-Z0-9_][A-Z0-9_-]*\b|'
                           r'\b([Ee]lement|[Nn]ode|[Ff]ace) #? ?\d+|\b(at day|by time) [-+0-9.eE]+')


def message_of(out, lines=3):
    """A refusal's message: from its "In the data of keyword" line when one
    stands near the end (a wrong option word lists the words it takes), else
    the last non-blank lines of the output."""
    tail = [l for l in out.strip().splitlines() if l.strip()]
    for i in range(len(tail) - 1, max(len(tail) - 25, -1), -1):
        if tail[i].startswith('In the data of keyword '):
            return '\n'.join(tail[i:])
    return '\n'.join(tail[-lines:])


# A deck path that is no deck (a FIFO, a device, a folder) is refused naming
# the path given: nothing in it has a line.
DECK_REFUSED = re.compile(r'^Could not open file \S+ for input', re.MULTILINE)


def refusal_class(out):
    message = message_of(out)
    if LOCATED.search(message) or DECK_REFUSED.search(message):
        return 'refused, located'
    return 'runtime failure' if RUNTIME_PLACE.search(message) else 'refused, unlocated'


def mutated_keywords(seed, deck):
    """The keywords whose blocks the mutations changed: each changed line of
    the seed (or, for an inserted line, the line before it) counts for the
    keyword above it ("<start>" before the first keyword)."""
    import difflib
    old = seed.splitlines()
    owner, current = [], '<start>'
    for line in old:
        if KEYWORD.match(line):
            current = line.strip()
        owner.append(current)
    found = set()
    for tag, i1, i2, _, _ in difflib.SequenceMatcher(None, old, deck.splitlines(), autojunk=False).get_opcodes():
        if tag != 'equal':
            lines = range(i1, i2) if i2 > i1 else (i1 - 1,)  # an insertion: the line before it
            for i in lines:
                found.add(owner[min(max(i, 0), len(owner) - 1)] if owner else '<start>')
    return sorted(found)


def message_family(out):
    """The last line with its numbers blanked: one family per message text."""
    tail = [l for l in out.strip().splitlines() if l.strip()]
    return re.sub(r'\d+(\.\d+)?([eE][-+]?\d+)?', 'N', tail[-1])[:110] if tail else '<no output>'


NON_FINITE = re.compile(r'(?<![A-Za-z])[-+]?(nan|inf)(?![A-Za-z])', re.IGNORECASE)


def non_finite_output(workdir, out):
    texts = [out]
    for f in os.listdir(workdir):
        if f.endswith(('.rates.txt', '.FIPS.txt', '.vars.txt')):
            texts.append(open(os.path.join(workdir, f), encoding='latin-1').read())
    return any(NON_FINITE.search(t) for t in texts)


def expand(tokens):
    """Deck tokens with their repeat counts (3*0.2) written out; None for a default."""
    out = []
    for t in tokens:
        m = re.match(r'^(\d+)\*(.*)$', t)
        n, v = (int(m.group(1)), m.group(2)) if m else (1, t)
        try:
            x = float(v) if v not in ('', '*') else None
        except ValueError:
            x = None
        out.extend([x] * min(n, 100000))
    return out


# Values no deck can mean, by keyword: (item of each record or None for every
# value, test, what). A status-0 run of such a deck must at least warn.
UNPHYSICAL = {
    'TEMP': (None, lambda v: v <= 0, 'temperature at or below 0 K'),
    'WCONINJE': (8, lambda v: v <= 0, 'injection temperature at or below 0 K'),
    'WINJTEMP': (3, lambda v: v <= 0, 'injection temperature at or below 0 K'),
    'HEATER': (2, lambda v: v <= 0, 'heater set point at or below 0 K'),
    'PORO': (None, lambda v: v < 0 or v > 1, 'porosity outside [0, 1]'),
    'PERMX': (None, lambda v: v < 0, 'negative permeability'),
    'PERMY': (None, lambda v: v < 0, 'negative permeability'),
    'PERMZ': (None, lambda v: v < 0, 'negative permeability'),
    'DX': (None, lambda v: v <= 0, 'cell size at or below 0'),
    'DY': (None, lambda v: v <= 0, 'cell size at or below 0'),
    'DZ': (None, lambda v: v <= 0, 'cell size at or below 0'),
    'PRESSURE': (None, lambda v: v <= 0, 'pressure at or below 0'),
    'SWAT': (None, lambda v: v < 0 or v > 1, 'saturation outside [0, 1]'),
    'SGAS': (None, lambda v: v < 0 or v > 1, 'saturation outside [0, 1]'),
    'ZI': (None, lambda v: v < 0 or v > 1, 'mole fraction outside [0, 1]'),
}


def unphysical(deck):
    """The first value of the deck that no run can mean, as 'KEYWORD: what'."""
    for blk in blocks(deck):
        lines = blk.split('\n')
        key = lines[0].strip()
        if key not in UNPHYSICAL:
            continue
        item, bad, what = UNPHYSICAL[key]
        body = '\n'.join(l.split('--')[0] for l in lines[1:])
        if item is None:
            vals = expand(body.split('/')[0].split())
            if any(v is not None and bad(v) for v in vals):
                return '%s: %s' % (key, what)
            continue
        for rec in body.split('/'):
            toks = rec.split()
            if not toks:
                break
            vals = expand(toks[1:])
            if len(vals) >= item - 1 and vals[item - 2] is not None and bad(vals[item - 2]):
                return '%s: %s' % (key, what)
    return None


def prepare_files(workdir, files):
    for name, (kind, data) in files.items():
        path = os.path.join(workdir, name)
        if kind == 'dir':
            os.makedirs(path, exist_ok=True)
        elif kind == 'fifo':
            os.mkfifo(path)
        elif kind == 'chain':  # chainN_0.inc .. chainN_{N-1}.inc, each naming the next
            for i in range(data):
                with open(os.path.join(workdir, '%s_%d.inc' % (name, i)), 'w') as f:
                    f.write('INCLUDE\n%s_%d.inc\n/\n' % (name, i + 1) if i + 1 < data else '-- the chain ends\n')
        elif kind == 'link':
            os.symlink(data, path)
        else:
            with open(path, 'wb') as f:
                f.write(data)


def keep_files(out, name, files):
    """The files a kept mutant names, beside it, so that it runs again."""
    if files:
        side = os.path.join(out, name)
        os.makedirs(side, exist_ok=True)
        prepare_files(side, {k: v for k, v in files.items() if not os.path.lexists(os.path.join(side, k))})


def case_files(deck, rng, restart_dir, extras):
    """The files a mutant names beside it: results files of other decks, cut
    short or with bytes overwritten, an empty or text one, a binary include."""
    files = dict(extras)
    pool = sorted(os.path.join(restart_dir, f) for f in os.listdir(restart_dir)) if restart_dir else []
    small = [f for f in pool if os.path.getsize(f) < 2e6] or pool
    if 'foreign.vars.h5' in deck and pool:
        files['foreign.vars.h5'] = ('link', rng.choice(pool))
    if 'truncated.vars.h5' in deck and small:
        data = open(rng.choice(small), 'rb').read()
        files['truncated.vars.h5'] = ('bytes', data[:rng.randrange(len(data))])
    if 'corrupt.vars.h5' in deck and small:
        data = bytearray(open(rng.choice(small), 'rb').read())
        for _ in range(rng.choice((1, 4, 16, 64))):
            p = rng.randrange(len(data)) if rng.random() < 0.8 else rng.randrange(min(len(data), 512))
            data[p] = rng.randrange(256)
        files['corrupt.vars.h5'] = ('bytes', bytes(data))
    if 'empty.vars.h5' in deck:
        files['empty.vars.h5'] = ('bytes', b'')
    if 'text.vars.h5' in deck:
        files['text.vars.h5'] = ('bytes', b'DIMENS\n1 1 1 /\n')
    if 'binary.inc' in deck:
        files['binary.inc'] = ('bytes', bytes(rng.randrange(256) for _ in range(rng.choice((8, 300, 5000)))))
    if 'sub' in deck:
        files['sub'] = ('dir', None)
    if 'fifo.inc' in deck or 'fifo.txt' in deck:
        files['fifo.inc'] = ('fifo', None)
        files['fifo.txt'] = ('fifo', None)
    if 'a b.inc' in deck:
        files['a b.inc'] = ('bytes', b'-- included through a quoted name with a blank\n')
    for m in re.finditer(r'chain(\d+)_0\.inc', deck):
        files['chain%s' % m.group(1)] = ('chain', int(m.group(1)))
    return files


def run_case(binary, deck, workdir, timeout, runs=False, files=None):
    os.makedirs(workdir, exist_ok=True)
    for f in os.listdir(workdir):
        path = os.path.join(workdir, f)
        if os.path.isdir(path):
            shutil.rmtree(path)  # a mechanics run's output folder
        else:
            os.remove(path)
    with open(os.path.join(workdir, 'deck.txt'), 'w', encoding='latin-1') as f:
        f.write(deck)
    shutil.copy(os.path.join(HERE, 'seeds', 'inc_poro.inc'), workdir)
    prepare_files(workdir, files or {})
    target = './deck.txt'
    if deck.startswith(DECK_MARK):
        target = deck[len(DECK_MARK):].split('\n', 1)[0]
        target = target if target.startswith('/') else './' + target
    env = dict(os.environ, ASAN_OPTIONS='detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=4096:hard_rss_limit_mb=6000',
               UBSAN_OPTIONS='print_stacktrace=1:halt_on_error=1')
    # The limit is CPU time, so that a loaded machine does not turn a slow run
    # into a hang; the wall-clock limit only catches a process that sleeps.
    def limit_cpu():
        resource.setrlimit(resource.RLIMIT_CPU, (int(timeout), int(timeout) + 1))
    try:
        p = subprocess.run([binary, target], cwd=workdir, capture_output=True, timeout=timeout * 3, env=env,
                           stdin=subprocess.DEVNULL, preexec_fn=limit_cpu)
    except subprocess.TimeoutExpired:
        return 'timeout', None, ''
    if p.returncode in (-24, -9):  # SIGXCPU, or SIGKILL at the hard limit
        return 'timeout (CPU)', None, ''
    out = (p.stdout + p.stderr).decode('latin-1')
    if p.returncode < 0:
        return 'signal %d' % -p.returncode, p.returncode, out
    if re.search(r'AddressSanitizer: (out-of-memory|allocation-size-too-big|requested allocation size)|'
                 r'RSS limit exceeded', out):
        # The sanitizer allocator reports instead of throwing; whether the plain
        # build handles it must be checked there (run it under ulimit -v).
        return 'huge allocation (check with the Release build)', p.returncode, out
    m = re.search(r'(ERROR: (AddressSanitizer|LeakSanitizer): [\w-]+|runtime error: .*)', out)
    if m:
        frame = re.search(r'#\d+ 0x[0-9a-f]+ in (\S+) (\S*/src/\S+)', out)
        where = frame.group(2).split('/src/')[-1] if frame else ''
        if m.group(1).startswith('runtime error'):
            where = re.search(r'(\S*src/\S+): runtime error', out)
            where = where.group(1).split('src/')[-1] if where else ''
        return 'sanitizer %s @ %s' % (m.group(1)[:60], where), p.returncode, out
    if p.returncode == 0 and target != './deck.txt':
        return 'status 0 for a deck that is no regular file', 0, out
    if p.returncode == 0:
        if runs:
            if non_finite_output(workdir, out):
                return 'status 0 with non-finite output', 0, out
            bad = unphysical(deck)
            if bad and not re.search(r'warning', out, re.IGNORECASE):
                return 'unphysical value accepted without a warning (%s)' % bad, 0, out
            return None, 0, out
        return 'status 0', 0, out
    if p.returncode != 1:  # a refusal ends with status 1
        return 'status %d' % p.returncode, p.returncode, out
    return None, p.returncode, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('binary')
    ap.add_argument('--cases', type=int, default=1000)
    ap.add_argument('--first', type=int, default=0, help='first case number (to go on with a campaign)')
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--out', default='fuzz-findings')
    ap.add_argument('--timeout', type=float, default=20.0)
    ap.add_argument('--runs', action='store_true')
    ap.add_argument('--seeds', nargs='*')
    ap.add_argument('--max-unlocated', type=float, default=0.01)
    ap.add_argument('--restart-dir', help='results files of other decks that RESTART mutants name')
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    seeds, fragments = load_seeds()
    restart_dir = os.path.abspath(args.restart_dir) if args.restart_dir else None
    seeds = [('tiny' if i == 0 else 'fragments', s, {}) for i, s in enumerate(seeds)]
    if args.runs:
        paths = args.seeds or running_decks()
        seeds = [(family(d), open(d).read(), restart_extras(d, restart_dir)) for d in paths]
        FOREIGN_BLOCKS.extend(b for _, text, _ in seeds for b in blocks(text)
                              if b.split(None, 1)[0:1] not in (['TSTEP'], ['END'], ['OUTPUT']))
    os.makedirs(args.out, exist_ok=True)
    base = tempfile.mkdtemp(prefix='porosim-fuzz-')
    statuses, lasts, buckets = {}, {}, {}
    classes = {}  # class of each case: ran, located, unlocated, or the fault
    unlocated = {}  # message family: case numbers
    runtime = {}  # mutated keywords: [(case number, message family)]
    by_kind = {}  # mutation kind: [cases, crashes, hangs, status 0 with non-finite output, other faults]

    per_family = {}  # family: {class: cases}

    def one(n):
        rng = random.Random(args.seed * 1000003 + n)
        fam, seed, extras = rng.choice(seeds)
        deck = seed
        kinds = set()
        for _ in range(rng.choice((1, 1, 1, 2, 3, 5, 8))):
            deck = mutate(deck, rng, fragments, kinds)
        files = case_files(deck, rng, restart_dir, extras)
        return n, fam, seed, deck, kinds, files, run_case(binary, deck, os.path.join(base, 'w%d' % (
            n % (args.jobs * 4))), args.timeout, args.runs, files)

    # Work directories are reused per slot; keep each slot on one thread.
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for start in range(args.first, args.cases, args.jobs * 4):
            for n, fam, seed, deck, kinds, files, (fault, rc, out) in pool.map(
                    one, range(start, min(args.cases, start + args.jobs * 4))):
                statuses[rc] = statuses.get(rc, 0) + 1
                column = None
                if fault:
                    column = (1 if fault.startswith(('signal', 'sanitizer')) else 2 if fault.startswith('timeout')
                              else 3 if fault.startswith('status 0') else 4)
                for k in kinds:
                    row = by_kind.setdefault(k, [0, 0, 0, 0, 0])
                    row[0] += 1
                    if column:
                        row[column] += 1
                tail = [l for l in out.strip().splitlines() if l.strip()]
                last = tail[-1][:100] if tail else '<no output>'
                lasts[last] = lasts.get(last, 0) + 1
                cls = ('crash' if column == 1 else 'timeout' if column == 2 else 'status 0 with non-finite output'
                       if column == 3 else 'unphysical accepted' if fault and fault.startswith('unphysical')
                       else 'other fault' if column == 4 else 'ran' if rc == 0 else refusal_class(out))
                classes[cls] = classes.get(cls, 0) + 1
                row = per_family.setdefault(fam, {})
                row[cls] = row.get(cls, 0) + 1
                row['cases'] = row.get('cases', 0) + 1
                if cls == 'refused, unlocated':
                    fam = unlocated.setdefault(message_family(out), [])
                    fam.append(n)
                    if len(fam) == 1:
                        path = os.path.join(args.out, 'unlocated%06d.txt' % n)
                        open(path, 'w', encoding='latin-1').write(deck)
                        open(path + '.out', 'w', encoding='latin-1').write(out)
                        keep_files(args.out, 'unlocated%06d.files' % n, files)
                if cls == 'runtime failure':
                    group = runtime.setdefault(' '.join(mutated_keywords(seed, deck)) or '<none>', [])
                    group.append((n, message_family(out)))
                    if len(group) == 1:
                        path = os.path.join(args.out, 'runtime%06d.txt' % n)
                        open(path, 'w', encoding='latin-1').write(deck)
                        open(path + '.out', 'w', encoding='latin-1').write(out)
                        keep_files(args.out, 'runtime%06d.files' % n, files)
                if fault:
                    key = fault
                    buckets.setdefault(key, []).append(n)
                    if len(buckets[key]) <= 3:
                        path = os.path.join(args.out, 'case%06d.txt' % n)
                        open(path, 'w', encoding='latin-1').write(deck)
                        open(path + '.out', 'w', encoding='latin-1').write(out)
                        keep_files(args.out, 'case%06d.files' % n, files)
            # Running counts, so that a campaign stopped early still reports.
            done = min(args.cases, start + args.jobs * 4)
            print('after %d: statuses %s, faults %s, classes %s' % (
                done, sorted(statuses.items(), key=lambda kv: str(kv[0])), {k: len(v) for k, v in buckets.items()},
                classes), file=sys.stderr, flush=True)
    shutil.rmtree(base, ignore_errors=True)
    print('cases run: %d' % args.cases)
    print('exit statuses: %s' % sorted(statuses.items(), key=lambda kv: str(kv[0])))
    print('faults: %d kinds' % len(buckets))
    for k, v in sorted(buckets.items(), key=lambda kv: -len(kv[1])):
        print('  %5d  %s  (e.g. case%06d)' % (len(v), k, v[0]))
    # A case with several mutations counts under each of its kinds.
    print('by mutation kind: cases, crashes, hangs, status 0 with non-finite output, other faults')
    for k in sorted(by_kind):
        print('  %-20s %6d %4d %4d %4d %4d' % ((k,) + tuple(by_kind[k])))
    with open(os.path.join(args.out, 'last_lines.txt'), 'w') as f:
        for k, v in sorted(lasts.items(), key=lambda kv: -kv[1]):
            f.write('%6d  %s\n' % (v, k))
    with open(os.path.join(args.out, 'unlocated.txt'), 'w') as f:
        for k, v in sorted(unlocated.items(), key=lambda kv: -len(kv[1])):
            f.write('%6d  %s  (unlocated%06d.txt)\n' % (len(v), k, v[0]))
    with open(os.path.join(args.out, 'runtime_failures.txt'), 'w') as f:
        for k, v in sorted(runtime.items(), key=lambda kv: -len(kv[1])):
            f.write('%6d  %s  (runtime%06d.txt; cases %s)\n' % (len(v), k, v[0][0], ' '.join(str(n) for n, _ in v)))
            families = {}
            for _, fam in v:
                families[fam] = families.get(fam, 0) + 1
            for fam, c in sorted(families.items(), key=lambda kv: -kv[1]):
                f.write('        %5d  %s\n' % (c, fam))
    names = ('ran', 'refused, located', 'refused, unlocated', 'runtime failure', 'crash', 'timeout',
             'status 0 with non-finite output', 'unphysical accepted', 'other fault')
    print('classes:')
    for k in names:
        print('  %-32s %6d' % (k, classes.get(k, 0)))
    print('per family: cases, then ' + ', '.join(names))
    for fam in sorted(per_family):
        print('  %-14s %6d ' % (fam, per_family[fam]['cases']) + ' '.join('%6d' % per_family[fam].get(k, 0)
                                                                        for k in names))
    refused = classes.get('refused, located', 0) + classes.get('refused, unlocated', 0) + classes.get('runtime failure', 0)
    share = classes.get('refused, unlocated', 0) / refused if refused else 0.0
    print('unlocated: %.2f %% of %d refusals (at most %.2f %%)' % (100 * share, refused, 100 * args.max_unlocated))
    return 1 if buckets or share > args.max_unlocated else 0


if __name__ == '__main__':
    sys.exit(main())
