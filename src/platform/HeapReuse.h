#pragma once
// A simulator's arrays are large, live for a Newton iteration or a linear
// solve, and come back at the next one. Left to its defaults the C heap
// serves such blocks from fresh mappings, or trims them off the heap's top
// when freed, so every iteration faults the same pages in again and
// zero-fills them, four kilobytes at a time.
namespace platform {

// Runs the program again, once, in place, with the C heap set to keep freed
// memory for reuse (no mappings of their own for large blocks, no trimming)
// and to ask for transparent huge pages. The heap reads these settings only
// from the environment at start-up, hence the restart; it is skipped where
// the environment already names heap settings (the caller's own, or ours
// after the restart), under a tool that replaces the heap, and where the
// restart cannot be made. Call it first in main, before any output.
void restartWithHeapSettings(char** argv);

// From the first call on, freed heap memory stays with the process for reuse
// and blocks up to 256 MB come from the heap. For the sparse LU, which
// allocates its factors afresh at every factorisation, in runs that were not
// restarted with the settings above.
void keepFreedHeapMemory();

// Gives the whole pages of the heap's free blocks back to the system (the
// blocks stay free and read as zeros when next touched). For a moment when
// many small blocks have just been freed and the holes they leave may never
// be wholly reused.
void releaseFreedHeapPages();

}  // namespace platform
