#!/usr/bin/env python3
"""Scale examples/co2_injection.txt (six components, Peng-Robinson) to NX x NY x NZ cells for MONTHS months.
Usage: make_comp_deck.py EXAMPLE OUT NX NY NZ MONTHS [NATURAL|MOLAR [PREFIX]]. Layers repeat the example's three
(4/6/8 m; 200/50/120 mD); the injector and the producer sit in opposite corners through all layers; ASCII output
under PREFIX (default COMP), in the example's NATURAL variables unless MOLAR is given."""
import re
import sys

if len(sys.argv) < 7 or len(sys.argv) > 9:
    sys.exit(__doc__)
src, out, nx, ny, nz, months = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
formulation = sys.argv[7] if len(sys.argv) > 7 else "NATURAL"
prefix = sys.argv[8] if len(sys.argv) > 8 else "COMP"
if formulation not in ("NATURAL", "MOLAR"):
    sys.exit("the formulation is NATURAL or MOLAR, not " + formulation)
s = open(src).read()
n, L = nx * ny * nz, nx * ny
t = re.sub(r"DIMENS\n12 12 3 /", "DIMENS\n%d %d %d /" % (nx, ny, nz), s)
t = t.replace("432*30.0 /", "%d*30.0 /" % n)
t = t.replace("144*4.0 144*6.0 144*8.0 /", " ".join("%d*%.1f" % (L, 4 + (k % 3) * 2) for k in range(nz)) + " /")
depth, d = [], 2000.0
for k in range(nz):
    h = 4 + (k % 3) * 2
    depth.append("%d*%.1f" % (L, d + h / 2))
    d += h
t = t.replace("144*2002.0 144*2007.0 144*2014.0 /", " ".join(depth) + " /")
t = t.replace("432*0.2 /", "%d*0.2 /" % n)
t = t.replace("144*200.0 144*50.0 144*120.0 /", " ".join("%d*%.1f" % (L, [200.0, 50.0, 120.0][k % 3]) for k in range(nz)) + " /")
t = t.replace("144*20.0 144*5.0 144*12.0 /", " ".join("%d*%.1f" % (L, [20.0, 5.0, 12.0][k % 3]) for k in range(nz)) + " /")
t = t.replace("144*1 144*2 144*3 /", " ".join("%d*%d" % (L, k + 1) for k in range(nz)) + " /")
t = t.replace("432*220.0 /", "%d*220.0 /" % n).replace("432*360.0 /", "%d*360.0 /" % n)
t = t.replace("PROD G 12 12", "PROD G %d %d" % (nx, ny))
t = t.replace("INJ  1  1  1 3 OPEN", "INJ  1  1  1 %d OPEN" % nz)
t = t.replace("PROD 12 12 1 3 OPEN", "PROD %d %d 1 %d OPEN" % (nx, ny, nz))
t = re.sub(r"HDF5 REPORT co2_injection /", "ASCII REPORT %s /" % prefix, t)
t = t.replace("NATURAL COMPOSITIONAL ISOTHERMAL", formulation + " COMPOSITIONAL ISOTHERMAL", 1)
t = re.sub(r"TSTEP\n24\*30.4 /", "TSTEP\n%d*30.4 /" % months, t)
open(out, "w").write(t)
