#pragma once

#include <vtkActor.h>
#include <vtkSmartPointer.h>

#include <string>

class vtkImageData;
class vtkRenderer;

// One circular region of interest placed on an image, with its statistics and its overlay
// (a blue circle and the ROI number). A copy carries the statistics but no VTK reference.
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
  int getLabel() const { return label; }
  double getMean() const;
  double getStdDev() const;
  double getSnr() const;
  int getCenterX() const { return centerX; }
  int getCenterY() const { return centerY; }
  double getRadius() const { return radius; }
  int getPixelCount() const { return pixelCount; }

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
  int pixelCount = -1;
  double pixelSum = 0.0;
  double variance = -1.0;
  vtkSmartPointer<vtkActor> circleActor;
  vtkSmartPointer<vtkActor> labelActor;
};

vtkSmartPointer<vtkActor> makeLabelActor(double red, double green, double blue, std::string text);

// A statistic as the table shows it: fixed notation, two decimals, "nan" for not-a-number.
std::string formatStatistic(double value);
