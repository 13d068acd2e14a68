#pragma once

#include "measurement.h"
#include "turned_image.h"

#include <vtkActor.h>
#include <vtkSmartPointer.h>

#include <string>

class vtkImageData;
class vtkRenderer;

// One circular region of interest placed on an image, with its statistics and its overlay
// (a blue circle and the ROI number). The disc is measured on the samples set for it, or on the
// image's own samples. A copy carries the statistics but no VTK reference and no samples.
class Roi {
public:
  Roi(int label, double radius, int centerX, int centerY, vtkImageData* image,
      std::string patientOrientation, std::string laterality, std::string imageLaterality);
  Roi(const Roi& other);
  Roi(Roi&& other) noexcept;
  Roi& operator=(const Roi& other);
  Roi& operator=(Roi&& other) noexcept;
  ~Roi();

  void computeStatistics();
  // The samples to measure (the stored pixels through the turn), which must outlive the ROI's
  // measurements, and statistics already taken on them.
  void setSamples(const TurnedView& view) { samples = view; }
  void setStatistics(const DiscStatistics& measured) { statistics = measured; }
  MeasuredRoi measured() const { return {{label, radius, centerX, centerY}, statistics}; }
  int getLabel() const { return label; }
  double getMean() const;
  double getStdDev() const;
  double getSnr() const;
  int getCenterX() const { return centerX; }
  int getCenterY() const { return centerY; }
  double getRadius() const { return radius; }
  int getPixelCount() const { return statistics.count; }

  void buildOverlay();
  void attachRenderer(vtkRenderer* renderer);
  vtkActor* getCircleActor() const { return circleActor; }
  vtkActor* getLabelActor() const { return labelActor; }

private:
  void addActors();
  void removeActors();
  void placeActor(vtkActor* actor);

  int label;
  int centerX;
  int centerY;
  double radius;
  vtkSmartPointer<vtkImageData> image;
  vtkSmartPointer<vtkRenderer> renderer;
  std::string patientOrientation;
  std::string laterality;
  std::string imageLaterality;
  TurnedView samples;
  DiscStatistics statistics;
  vtkSmartPointer<vtkActor> circleActor;
  vtkSmartPointer<vtkActor> labelActor;
};

vtkSmartPointer<vtkActor> makeLabelActor(double red, double green, double blue, std::string text);
