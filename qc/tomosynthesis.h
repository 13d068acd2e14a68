#pragma once

#include "frame_geometry.h"
#include "tomosynthesis_settings.h"
#include "uniformity.h"

#include <string>
#include <vector>

class DicomFile;

// One frame of a tomosynthesis object in its profile: the mean and SNR of the reference ROI (a
// plane only: ROI 1 of the ROI set, or the central 1 cm² square) and of the field (the analysed
// area of the plane or projection chosen), on the stored values.
struct StackEntry {
  int index = 0;          // from the lowest plane (or the most negative angle), from 0
  int frame = 0;          // its frame in the file, from 0
  double position = 0.0;  // height above the support in mm, or angle in degrees
  double roiMean = 0.0;   // NaN for a projection
  double roiSnr = 0.0;
  double fieldMean = 0.0;
  double fieldSnr = 0.0;
  // Its largest departure from what its neighbours give (the median of the planes around it; the
  // smooth trend of the projections around it), signed, in %; NaN for a frame without neighbours.
  double departurePct = 0.0;
  bool departs = false;   // beyond the tolerance: a plane artefact, or an abnormal projection
};

// The tomosynthesis side of an examination: the frame analysed and the profile over every frame.
struct StackExamination {
  FrameStack stack = FrameStack::Planes;
  int chosen = 0;           // index in `profile` (and in the geometry's frames) of the frame analysed
  int frame = 0;            // that frame in the file
  double position = 0.0;    // its height (mm) or angle (degrees)
  bool referenceSquare = false;  // the reference ROI is the central 1 cm² square (no ROI set fits)
  double referenceMean = 0.0;    // the reference ROI on the frame analysed
  double referenceSd = 0.0;
  double referenceSnr = 0.0;
  double tolerancePct = 0.0;     // of the profile
  std::vector<StackEntry> profile;  // every frame, lowest first

  // The entries beyond the tolerance.
  std::vector<StackEntry> departing() const;
  // "plan 13 (22,5 mm)" or "projection 8 (0,0°)" (UTF-8).
  std::string chosenName() const;
};

// "plan 13 (22,5 mm)", "projection 4 (-7,5°)" (UTF-8, decimal comma): counted from 1, `index` + 1.
std::string stackFrameName(FrameStack stack, int index, double position);

// "Homogénéité de l'image reconstruite : " and the plane's verdict (UTF-8); the 2D verdict for a
// projection.
std::string stackVerdict(FrameStack stack, const UniformityResult& result);

// The profile's departures: each value against the median of the values of the `reach` frames on
// either side (planes), or against the straight line through them at its position (projections),
// in %; the signed one of largest magnitude of the frame's figures, NaN without neighbours.
void judgeProfile(std::vector<StackEntry>& profile, FrameStack stack, double tolerancePct, int reach = 2);

// The profile file (--tomo-profile): a header line, then one line per frame of each object,
// written like the other files (";" between fields, decimal comma, ISO-8859-1, CR LF): the file,
// "plan" or "projection", its index from the lowest, its frame in the file (from 1), its height
// (mm) or angle (°), the reference ROI's mean and SNR (planes), the field's mean and SNR, the
// departure from its neighbours (%), the tolerance (%), "oui" for the frame analysed, and the
// finding ("artefact de plan", "projection anormale") or nothing.
std::string stackProfileHeaderLine();
std::string stackProfileLines(const DicomFile& file, const StackExamination& stack);

// The mean, the population standard deviation and their ratio of the samples of `rect` of the view.
struct RectStatistics {
  long long count = 0;
  double mean = 0.0;
  double sd = 0.0;
  double snr() const;  // NaN when flat
};
RectStatistics rectStatistics(const TurnedView& view, const SampleRect& rect);
