#!/usr/bin/env python3
"""Poroelastic dead-oil deck of N cells (n x n x 20, one hexahedron per cell,
nodes at the cells' corners; an injector and a producer at opposite corners;
the mesh held normal to its sides and at its base, loaded on its top): the
deck of bench/bench_poroelastic.cpp, to run by hand or side by side.

    make_poroelastic_deck.py CELLS [--linear NAME] [--no-mechanics] [--days D] > deck.txt

--no-mechanics writes the same flow deck without the mesh, to compare the
cost of a Newton iteration with and without the mechanics."""
import argparse
import math
import sys


def deck(cells, linear, mechanics, days):
    nz = 20
    n = round(math.sqrt(cells / nz))
    total = n * n * nz
    dx, dz, top = 20.0, 2.0, 1000.0
    out = []
    w = out.append

    def node(i, j, k):
        return 1 + i + (n + 1) * (j + (n + 1) * k)

    w("MODEL\nNATURAL DEADOIL ISOTHERMAL /\n")
    if linear:
        w(f"LINEAR\n{linear} /\n/\n")
    w("VERBOSE\nALL BRIEF /\n")
    if mechanics:
        w("WITHGEOMECHANICS\n")
    w("TUNING\n5.0 5.0 0 2.0 /\n")
    w(f"DIMENS\n{n} {n} {nz} /\nDX\n{total}*{dx} /\nDY\n{total}*{dx} /\nDZ\n{total}*{dz} /\nDEPTH\n")
    w(" ".join(f"{n * n}*{top + dz * (k + 0.5)}" for k in range(nz)) + " /\n")
    w(f"PORO\n{total}*0.2 /\nPERMX\n{total}*150.0 /\nPERMY\n{total}*150.0 /\nPERMZ\n{total}*15.0 /\n")
    w(f"ROCK\n200.0 4.0e-5 /\nPRESSURE\n{total}*200.0 /\nSWAT\n{total}*0.2 /\n")
    w("SWOF\n0.20 0.00 1.00 0.0\n0.50 0.15 0.20 0.0\n0.80 0.60 0.00 0.0 /\n"
      "PVDO\n100.0 1.04 1.5\n300.0 1.02 1.7 /\nPVTW\n200.0 1.01 4.5e-5 0.6 0.0 /\nDENSITY\n820.0 1010.0 /\n")
    if mechanics:
        nodes = (n + 1) * (n + 1) * (nz + 1)
        w(f"GMDIMS\n{nodes} {total} {n * n} /\nGMNODE_COORDS\n")
        for k in range(nz + 1):
            for j in range(n + 1):
                for i in range(n + 1):
                    w(f"{i * dx:g} {j * dx:g} {top + k * dz:g}\n")
        w("/\nGMELEMENTS\n")
        for k in range(nz):
            for j in range(n):
                for i in range(n):
                    w(f"12 8 {node(i, j, k)} {node(i + 1, j, k)} {node(i + 1, j + 1, k)} {node(i, j + 1, k)} "
                      f"{node(i, j, k + 1)} {node(i + 1, j, k + 1)} {node(i + 1, j + 1, k + 1)} "
                      f"{node(i, j + 1, k + 1)} {1 + i + n * (j + n * k)}\n")
        w("/\nGMFACES\n")
        for j in range(n):
            for i in range(n):
                w(f"9 4 {node(i, j, 0)} {node(i + 1, j, 0)} {node(i + 1, j + 1, 0)} {node(i, j + 1, 0)} 1 "
                  f"{1 + i + n * j}\n")
        w("/\nGMCELL_YOUNG\n0.05 /\nGMCELL_POISSON\n0.25 /\nGMREFSTRESS\n200.0 0.0 373.0 /\n")
        for a, key in enumerate(["GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ"]):
            w(key + "\n")
            held = []
            for k in range(nz + 1):
                for j in range(n + 1):
                    for i in range(n + 1):
                        if (i in (0, n)) if a == 0 else (j in (0, n)) if a == 1 else k == nz:
                            held.append(f"{node(i, j, k)} 0.0")
            w(" ".join(held) + " /\n")
        w("GMFACE_TRACTION_N\n" + " ".join(f"{f} 300.0" for f in range(1, n * n + 1)) + " /\n")
    w(f"WELSPECS\nINJ G 1 1 1000.0 /\nPROD G {n} {n} 1000.0 /\n/\n"
      f"COMPDAT\nINJ 1 1 1 {nz} OPEN /\nPROD {n} {n} 1 {nz} OPEN /\n/\n"
      "WCONINJE\nINJ WATER OPEN RATE 500.0 400.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n"
      f"WCONPROD\nPROD OPEN ORAT 500.0 * * * * 120.0 /\n/\nOUTPUT\nASCII REPORT run /\nTSTEP\n{days:g} /\nEND\n")
    return "".join(out)


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("cells", type=int)
    p.add_argument("--linear", default="GMRES_GEO_CPR0_AMG", help="LINEAR solver name ('' for the default)")
    p.add_argument("--no-mechanics", action="store_true")
    p.add_argument("--days", type=float, default=5.0)
    a = p.parse_args()
    linear = a.linear
    if a.no_mechanics and linear.startswith("GMRES_GEO"):
        linear = ""
    sys.stdout.write(deck(a.cells, linear, not a.no_mechanics, a.days))
