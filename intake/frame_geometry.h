#pragma once

#include <string>
#include <vector>

// SOP classes of digital breast tomosynthesis: the reconstructed planes (Breast Tomosynthesis
// Image Storage, enhanced multi-frame) and the projections they are made from (Breast Projection
// X-Ray Image Storage, For Processing and For Presentation).
extern const char* const kBreastTomosynthesisUid;
extern const char* const kBreastProjectionForProcessingUid;
extern const char* const kBreastProjectionForPresentationUid;

// What the frames of a multi-frame object are: reconstructed planes, at their height above the
// breast support, or projections, at the angle of the tube.
enum class FrameStack { Planes, Projections };

// One frame of the file: its index in the file (from 0) and where it lies, in mm above the
// breast support for a plane, in degrees for a projection.
struct StackFrame {
  int frame = 0;
  double position = 0.0;
};

// The geometry of a multi-frame object, from its functional groups (shared, or per frame).
struct FrameGeometry {
  FrameStack stack = FrameStack::Planes;
  int frameCount = 0;
  // Pixel Spacing (0028,0030) of Pixel Measures, paired with the columns and rows as the 2D
  // images' Imager Pixel Spacing is (see PixelSpacing).
  double betweenColumns = 0.0;
  double betweenRows = 0.0;
  double sliceThicknessMm = 0.0;  // 0 when not given
  // Every frame, from the lowest plane (or the most negative angle) up, whatever their order in
  // the file.
  std::vector<StackFrame> frames;
  // The exposure of the whole acquisition in mAs from X-Ray 3D Acquisition (0018,9507), summed
  // over its items; NaN when it holds none.
  double acquisitionMas = 0.0;

  // The index in `frames` of the one nearest to `position`; the lower one of two as near.
  int nearest(double position) const;
};

// Whether the SOP class is read as a multi-frame stack, and which.
bool isFrameStackClass(const std::string& sopClass, FrameStack& stack);

// Reads the geometry of the multi-frame object at `path`. Returns why it cannot be taken (in
// French, naming what is missing or contradictory), or an empty text. Missing geometry is never
// guessed.
std::string readFrameGeometry(const std::string& path, FrameStack stack, FrameGeometry& geometry);
