#pragma once
// Saturation and PVT tables of the small test decks, shared so that the decks
// of one kind agree on one fluid.
#include <string>

namespace testdecks {
// Three phases with dissolved gas.
inline constexpr const char* kBlackOilTables = R"(SWOF
0.15 0.00 1.00 0.0
0.50 0.12 0.25 0.0
0.85 0.50 0.00 0.0 /
DENSITY
859.55 1033.03 0.85378 /
PVTO
  0.1781    1.0135  1.0620  1.0400
 66.0779   69.9611  1.2950  0.8300
165.6401  207.8563  1.5650  0.5940
226.1967  276.8039  1.6950  0.5100
288.1781  345.7515  1.8270  0.4490
288.1781  600.0     1.7500  0.5500 /
PVDG
  1.0135   0.935760  0.0080
 69.9611   0.017950  0.0140
207.8563   0.006064  0.0228
276.8039   0.004553  0.0268
345.7515   0.003644  0.0309 /
PVTW
276.80 1.029 4.5397e-5 0.31 0.0 /
SGOF
0.00 0.000 1.00 0.0
0.05 0.005 0.98 0.0
0.20 0.075 0.35 0.0
0.50 0.720 0.00 0.0
0.85 0.980 0.00 0.0 /
)";
// Dead oil and water, as in examples/tiny.txt.
inline constexpr const char* kDeadOilTables = R"(SWOF
0.2 0.0 1.0 0.0
0.5 0.2 0.3 0.0
0.8 0.6 0.0 0.0 /
PVDO
100.0 1.02 1.0
300.0 1.00 1.1 /
PVTW
200.0 1.0 4.5e-5 0.5 0.0 /
DENSITY
800.0 1000.0 /
)";

// A 10-cell dead-oil line, water injected at one end and oil produced at the
// other; `tail` holds what follows the wells (OUTPUT, TSTEP, ...), `head`
// what goes before the grid (VERBOSE, LINEAR, ...).
inline std::string deadOilLine(const std::string& tail, const std::string& head = "") {
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\n" + head +
         "DIMENS\n10 1 1 /\nDX\n10*10.0 /\nDY\n10*10.0 /\nDZ\n10*5.0 /\n"
         "DEPTH\n10*1000.0 /\nPORO\n10*0.2 /\nPERMX\n10*100.0 /\nPERMY\n10*100.0 /\nPERMZ\n10*10.0 /\n"
         "ROCK\n200.0 4.0e-5 /\nPRESSURE\n10*200.0 /\nSWAT\n10*0.2 /\n"
         "SWOF\n0.20 0.00 1.00 0.0\n0.50 0.15 0.20 0.0\n0.80 0.60 0.00 0.0 /\n"
         "PVDO\n100.0 1.04 1.5\n300.0 1.02 1.7 /\nPVTW\n200.0 1.01 4.5e-5 0.6 0.0 /\nDENSITY\n820.0 1010.0 /\n"
         "WELSPECS\nINJ G 1 1 1000.0 /\nPROD G 10 1 1000.0 /\n/\n"
         "COMPDAT\nINJ 1 1 1 1 OPEN /\nPROD 10 1 1 1 OPEN /\n/\n"
         "WCONINJE\nINJ WATER OPEN RATE 5.0 400.0 * /\n/\nWELLSTRE\nINJ 1.0 0.0 /\n/\n"
         "WCONPROD\nPROD OPEN BHP * * * * * 150.0 /\n/\n" +
         tail + "END\n";
}
}  // namespace testdecks
