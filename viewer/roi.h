#pragma once

#include "roi_placement.h"

#include <vtkActor.h>
#include <vtkSmartPointer.h>

#include <string>

class vtkRenderer;

// The overlay of one circular region of interest on the window's picture: a blue circle over
// the disc that was measured and the ROI number. Turned sample (p, q) of the picture lies at
// world (p, q), so the circle is put at the disc's centre in turned samples.
class Roi {
public:
  explicit Roi(const RoiPlacement& placement);
  Roi(const Roi&) = delete;
  Roi& operator=(const Roi&) = delete;
  Roi(Roi&& other) noexcept;
  Roi& operator=(Roi&& other) noexcept;
  ~Roi();

  int getLabel() const { return placement.label; }
  int getCenterX() const { return placement.centerX; }
  int getCenterY() const { return placement.centerY; }
  double getRadius() const { return placement.radius; }

  void attachRenderer(vtkRenderer* renderer);
  vtkActor* getCircleActor() const { return circleActor; }
  vtkActor* getLabelActor() const { return labelActor; }

private:
  void addActors();
  void removeActors();

  RoiPlacement placement;
  vtkSmartPointer<vtkRenderer> renderer;
  vtkSmartPointer<vtkActor> circleActor;
  vtkSmartPointer<vtkActor> labelActor;
};

vtkSmartPointer<vtkActor> makeLabelActor(double red, double green, double blue, std::string text);
