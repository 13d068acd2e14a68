#pragma once

#include "dicom_fixture.h"

#include <vector>

// A flaw planted in a flat field, in mm on the uniformity's axes (x from the centre line, y from
// the chest-wall edge): a disc of `lengthMm` across, or a bar of lengthMm along x by widthMm.
struct PlantedFlaw {
  enum Shape { Disc, Bar } shape = Disc;
  double xMm = 0, yMm = 0;  // its centre
  double lengthMm = 0, widthMm = 0;
  double contrastPct = 0;  // of the signal under it

  bool covers(double x, double y) const;
};

// A dust spot: a disc of 2 mm, 8 % darker.
PlantedFlaw dustSpot(double xMm, double yMm);
// A plate scratch: 30 x 1.5 mm along x, 5 % darker.
PlantedFlaw plateScratch(double xMm, double yMm);

// A flat field as a mammography detector gives it: a heel effect (10 % less signal at the far
// edge), quantum noise (`quanta` a pixel at `level`: the SD is sqrt(signal x level / quanta)),
// and the flaws. Written not turned (patient orientation P\L, image laterality L), so that the
// sample of stored column c and row r lies at x = (c + 0.5 - columns / 2) x spacing and
// y = (rows - r - 0.5) x spacing. The noise is a function of the sample and the seed alone.
struct PlantedField {
  double widthMm = 100, heightMm = 80, spacing = 0.1;
  double level = 2000;
  double quanta = 500;  // an SNR of 22 a pixel: a dust spot does not fail the squares' SNR
  unsigned seed = 1;
  std::vector<PlantedFlaw> flaws;

  DicomFixture image() const;
};
