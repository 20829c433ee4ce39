#pragma once
// A well's place in a block linear system: the blocks it appended to the
// system's parts. The parts own the blocks; a handler releases only itself.
class MlsbHandler {
 public:
  virtual ~MlsbHandler() = default;
  int unknownsPerNode = 0;
  int reservoirBlockWidth = 0;
};
