#pragma once
// Saturation and PVT tables of the small test decks, shared so that the decks
// of one kind agree on one fluid.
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
}  // namespace testdecks
