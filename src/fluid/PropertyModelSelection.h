#pragma once
// Set-up check of the per-phase property models chosen by PROPERTIESDVE:
// reports the fluid family and ends the run when a chosen correlation lacks
// its table. Changes nothing in GlobalData.
class GlobalData;

// The message that ends a run whose correlation viscosity lacks its table.
inline constexpr const char* kViscosityMessage =
    "Correlation-based viscosity was chosen; but the table was not provided. Exit...\n";

void selectPropertyModels(GlobalData& g);
