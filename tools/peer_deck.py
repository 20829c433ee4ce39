#!/usr/bin/env python3
"""Writes the black-oil decks of make_blackoil_deck.sh and make_field_deck.sh
in the keyword format of OPM Flow, for side-by-side runs (tools/bench_peer.sh).

    tools/peer_deck.py DECK > PEER.DATA

Only what those generators write is translated: a Cartesian grid given by
DX, DY, DZ and cell-centre DEPTH (turned into TOPS), PORO, PERM*, FIPNUM, the
black-oil tables as they stand, the initial pressure from EQUIL with one
bubble point everywhere (PBUB, through PBVD) and connate water, the wells
(phase added to WELSPECS, the injector's BHP limit moved to its item 7), and
the schedule of WCONPROD, WCONINJE and TSTEP sections. The first step and the
largest step of the porosim defaults (0.01 and 30 days) are given to the peer
through TUNING, so both are held to the same step bounds.
"""
import sys


def read_block(lines, i):
    """Text of a keyword's data up to and including its closing slash."""
    body = []
    while i < len(lines):
        line = lines[i].split("--")[0].rstrip()
        i += 1
        if not line.strip():
            continue
        body.append(line)
        if line.strip().endswith("/"):
            break
    return body, i


def read_list(lines, i):
    """Records of a list keyword (WELSPECS and the like), ended by a lone slash."""
    recs = []
    while i < len(lines):
        line = lines[i].split("--")[0].strip()
        i += 1
        if not line:
            continue
        if line == "/":
            break
        recs.append(line.rstrip("/").split())
    return recs, i


def expand(tokens):
    out = []
    for t in tokens:
        if "*" in t and t[0].isdigit() and not t.endswith("*"):
            n, v = t.split("*")
            out.extend([float(v)] * int(n))
        else:
            out.append(float(t))
    return out


def main():
    lines = open(sys.argv[1]).read().splitlines()
    kw = {}
    lists = {}
    schedule = []  # (keyword, records or values) in deck order
    i = 0
    arrays = ("DX", "DY", "DZ", "DEPTH", "PORO", "PERMX", "PERMY", "PERMZ", "FIPNUM", "SWAT", "SGAS", "PBUB")
    tables = ("DENSITY", "PVTO", "PVDG", "PVTW", "SGOF", "SWOF", "ROCK", "EQUIL", "DIMENS")
    while i < len(lines):
        word = lines[i].split("--")[0].strip()
        i += 1
        if not word or word == "END":
            continue
        if word in arrays or word in tables:
            body, i = read_block(lines, i)
            kw[word] = body
        elif word in ("WELSPECS", "COMPDAT", "WCONPROD", "WCONINJE", "WELLSTRE"):
            recs, i = read_list(lines, i)
            if word in ("WELSPECS", "COMPDAT"):
                lists.setdefault(word, []).extend(recs)
            if word in ("WCONPROD", "WCONINJE"):
                schedule.append((word, recs))
        elif word == "TSTEP":
            body, i = read_block(lines, i)
            schedule.append(("TSTEP", " ".join(body).rstrip("/").split()))
        else:  # MODEL, VERBOSE, OUTPUT, LINEAR: porosim's own
            _, i = read_block(lines, i)

    nx, ny, nz = (int(v) for v in " ".join(kw["DIMENS"]).rstrip("/").split()[:3])
    plane = nx * ny
    values = {a: expand(" ".join(kw[a]).replace("/", " ").split()) for a in arrays if a in kw}
    dz, depth = values["DZ"], values["DEPTH"]
    tops = [depth[c] - dz[c] / 2 for c in range(plane)]
    datum, pressure = (float(v) for v in " ".join(kw["EQUIL"]).rstrip("/").split()[:2])
    pbub = values["PBUB"][0]
    injectors = {r[0]: r[1] for _, recs in schedule for r in recs if _ == "WCONINJE"}

    w = sys.stdout.write
    w("-- Written by tools/peer_deck.py from %s\nRUNSPEC\nDIMENS\n%d %d %d /\n" % (sys.argv[1], nx, ny, nz))
    w("OIL\nWATER\nGAS\nDISGAS\nMETRIC\nSTART\n1 JAN 2000 /\n")
    nwells = len(lists["WELSPECS"])
    w("TABDIMS\n1 1 20 20 %d 20 /\nEQLDIMS\n1 /\n" % max(int(max(values.get("FIPNUM", [1]))), 1))
    w("WELLDIMS\n%d %d 1 %d /\nUNIFOUT\n\nGRID\n" % (nwells, nz, nwells))

    def array(name, vals, fmt="%.10g"):
        w(name + "\n")
        for k in range(0, len(vals), 8):
            w(" ".join(fmt % v for v in vals[k:k + 8]) + "\n")
        w("/\n")

    for a in ("DX", "DY", "DZ"):
        array(a, values[a])
    array("TOPS", tops)
    for a in ("PORO", "PERMX", "PERMY", "PERMZ"):
        array(a, values[a])
    w("\nPROPS\n")
    for t in ("DENSITY", "PVDG", "PVTW", "SGOF", "ROCK"):
        w(t + "\n" + "\n".join(kw[t]) + "\n")
    # The peer refuses a water curve that never rises (immobile water): at
    # Sw = 1 krw becomes 1e-3, which the connate water never comes near.
    swof = expand(" ".join(kw["SWOF"]).replace("/", " ").split())
    swof = [swof[k:k + 4] for k in range(0, len(swof), 4)]
    if all(r[1] == 0.0 for r in swof):
        swof[-1][1] = 1e-3
    w("SWOF\n" + "".join(" ".join("%.10g" % v for v in r) + "\n" for r in swof) + "/\n")
    # porosim lists PVTO row by row, a repeated Rs continuing the record
    # above it; the peer ends each Rs record with a slash.
    rows = [expand(r) for r in (" ".join(kw["PVTO"]).replace("/", " ").split(),)][0]
    rows = [rows[k:k + 4] for k in range(0, len(rows), 4)]
    w("PVTO\n")
    for k, r in enumerate(rows):
        same = k > 0 and r[0] == rows[k - 1][0]
        last = k + 1 == len(rows) or rows[k + 1][0] != r[0]
        w(("   " if same else "%.10g " % r[0]) + " ".join("%.10g" % v for v in r[1:]) + (" /\n" if last else "\n"))
    w("/\n")
    if "FIPNUM" in values:
        w("\nREGIONS\n")
        array("FIPNUM", values["FIPNUM"], "%d")
    # Oil everywhere with connate water: the contacts lie outside the grid.
    w("\nSOLUTION\nEQUIL\n%.10g %.10g 9999 0 1 0 1 /\n" % (datum, pressure))
    w("PBVD\n0 %.10g\n9999 %.10g /\n" % (pbub, pbub))
    w("\nSUMMARY\nFOPR\n\nSCHEDULE\nTUNING\n0.01 30 /\n/\n/\n")
    phase = {}
    for r in lists["WELSPECS"]:
        phase[r[0]] = {"WATER": "WATER", "GAS": "GAS"}.get(injectors.get(r[0], ""), "OIL")
    w("WELSPECS\n" + "".join("%s %s %s %s %s %s /\n" % (r[0], r[1], r[2], r[3], r[4], phase[r[0]])
                             for r in lists["WELSPECS"]) + "/\n")
    w("COMPDAT\n" + "".join(" ".join(r) + " /\n" for r in lists["COMPDAT"]) + "/\n")
    for word, recs in schedule:
        if word == "TSTEP":
            w("TSTEP\n" + " ".join(recs) + " /\n")
        elif word == "WCONPROD":
            w("WCONPROD\n" + "".join(" ".join(r) + " /\n" for r in recs) + "/\n")
        else:
            # porosim: name phase status control rate bhp; the peer: name
            # phase status control rate resv bhp.
            w("WCONINJE\n" + "".join("%s 1* %s /\n" % (" ".join(r[:5]), r[5]) for r in recs) + "/\n")
    w("END\n")


if __name__ == "__main__":
    main()
