#pragma once
// Set-up check of the per-phase property models chosen by PROPERTIESDVE:
// reports the fluid family and ends the run when a chosen correlation lacks
// its table. Changes nothing in GlobalData.
class GlobalData;

void selectPropertyModels(GlobalData& g);
