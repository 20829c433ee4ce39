#pragma once
// The sparse LU allocates its factors and working arrays afresh at every
// factorisation and frees them at the next. Left to its defaults the C heap
// serves such blocks from fresh mappings, or trims them off the heap's top
// when freed, so every factorisation faults the same pages in again and
// zero-fills them: on a system of a few hundred unknowns that cost several
// times the arithmetic.
namespace platform {

// From the first call on, freed heap memory stays with the process for reuse
// and blocks up to 256 MB come from the heap. Runs that never call it keep
// the heap's defaults (and their memory figures).
void keepFreedHeapMemory();

}  // namespace platform
