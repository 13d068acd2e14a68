#pragma once

#include "uniformity.h"

#include <vtkSmartPointer.h>

#include <vector>

class vtkProp;
class vtkRenderer;

// The uniformity map over the window's picture (turned sample (p, q) at world (p, q)): for d_PV
// and d_SNR, each square's deviation in colour over its cell (the samples nearest its centre),
// the worst square outlined and the defective lines, clusters and located pixels marked; for the
// artefacts, each block of the local-deviation map in the colour of its deviation and each
// artefact outlined; a colour scale; and, under it, the area that is not analysed shaded. The
// ROI circles stay above both.
class UniformityOverlay {
public:
  UniformityOverlay() = default;
  UniformityOverlay(const UniformityOverlay&) = delete;
  UniformityOverlay& operator=(const UniformityOverlay&) = delete;
  ~UniformityOverlay() {
    remove();
    removeExcluded();
  }

  // Shows the map of `kind` in the renderer, in place of the one shown before; None removes it.
  void show(vtkRenderer* renderer, const UniformityResult& result, UniformityMap kind);
  void remove();
  bool isShown() const { return !props.empty(); }
  // Shades the image less its analysed area (no exposure, the margins) and the user's zones, in
  // place of the shade shown before.
  void showExcluded(vtkRenderer* renderer, const UniformityResult& result);
  void removeExcluded();
  bool isExcludedShown() const { return !excludedProps.empty(); }
  // The colour range of the map: plus or minus twice the tolerance (d_PV, d_SNR) or twice
  // artefact_pct (the local deviations), in %.
  static double colourRange(const UniformityResult& result, UniformityMap kind);

private:
  vtkRenderer* renderer = nullptr;
  std::vector<vtkSmartPointer<vtkProp>> props;
  vtkRenderer* excludedRenderer = nullptr;
  std::vector<vtkSmartPointer<vtkProp>> excludedProps;
};
