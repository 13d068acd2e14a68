#pragma once

#include "uniformity.h"

#include <vtkSmartPointer.h>

#include <vector>

class vtkProp;
class vtkRenderer;

// The uniformity map over the window's picture (turned sample (p, q) at world (p, q)): each
// square's deviation in colour over the step around its centre, a colour scale, the worst square
// outlined and the located deviating pixels marked. The ROI circles stay above it.
class UniformityOverlay {
public:
  UniformityOverlay() = default;
  UniformityOverlay(const UniformityOverlay&) = delete;
  UniformityOverlay& operator=(const UniformityOverlay&) = delete;
  ~UniformityOverlay() { remove(); }

  // Shows the map of `kind` in the renderer, in place of the one shown before; None removes it.
  void show(vtkRenderer* renderer, const UniformityResult& result, UniformityMap kind);
  void remove();
  bool isShown() const { return !props.empty(); }
  // The colour range of the map: plus or minus twice the tolerance, in %.
  static double colourRange(const UniformityResult& result, UniformityMap kind);

private:
  vtkRenderer* renderer = nullptr;
  std::vector<vtkSmartPointer<vtkProp>> props;
};
