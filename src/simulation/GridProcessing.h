#pragma once
// Grid processing after input: cylindrical pseudo-well cells joined to their
// hosts, and the removal of inactive cells with the renumbering of every
// per-cell array and connection stencil. Both work in place on GlobalData.
class GlobalData;
class GridInputData;
class ConnectionFluxStencil;

// One cell per PWELLS entry, with its host and pipe connections.
void addPseudoWellCells(int componentCount);
void addPseudoWellCells(GlobalData& g, int componentCount);

// boundary: the active window's right boundary, or -1 without the window.
void removeInactiveCells(int componentCount, int boundary);
void removeInactiveCells(GlobalData& g, int componentCount, int boundary);

// Rebuilds one stencil without its inactive cells, renumbered through cellMap.
void rebuildStencil(const ConnectionFluxStencil& from, const int* cellMap, ConnectionFluxStencil& to);
