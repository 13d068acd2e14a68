#pragma once

#include "frame_geometry.h"

#include <QString>

#include <vector>

// Which reconstructed plane of a tomosynthesis volume the window shows: the planes from the
// lowest up, the one shown, and the words that name it. The plane analysed is shown first; the
// slider and the keys move through the others. Nothing for a 2D image.
class PlanePosition {
public:
  // A volume's planes (or projections) from its geometry, showing `shown` (an index into its
  // frames, lowest first); an empty geometry clears it.
  void setStack(const FrameGeometry& geometry, int shown);
  void clear();

  bool isVolume() const { return !frames.empty(); }
  FrameStack stack() const { return kind; }
  int count() const { return static_cast<int>(frames.size()); }
  int index() const { return current; }
  // The frame of the file that the plane shown is, for its pixels.
  int frame() const;
  double position() const;
  bool isAnalysed() const { return current == analysed; }

  // Shows the plane of that index, kept within the volume; true when it changed.
  bool setIndex(int wanted);
  // One plane up (+1) or down (-1), or more; true when it changed.
  bool step(int by) { return setIndex(current + by); }

  // "Plan 13 / 60 : 12,5 mm (plan analysé)", "Projection 4 / 9 : -7,5°"; empty for a 2D image.
  QString text() const;
  // While another plane is shown, which one the results are of: "Résultats du plan analysé :
  // plan 13 / 60, 12,5 mm"; empty on the plane analysed and for a 2D image.
  QString analysedNote() const;

private:
  FrameStack kind = FrameStack::Planes;
  std::vector<StackFrame> frames;
  int current = 0;
  int analysed = 0;
};
