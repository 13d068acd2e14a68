#include "roi.h"

#include <vtkActor.h>
#include <vtkNew.h>
#include <vtkImageData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRegularPolygonSource.h>
#include <vtkRenderer.h>
#include <vtkVectorText.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {

const double kOverlayColour[3] = {0.0, 0.0, 0.8};

// Visits the pixels of the disc, row after row and left to right within a row, through a typed
// pointer to the scalars.
template <typename T, typename Visit>
void visitDisc(vtkImageData* image, int cx, int cy, double r, double xMin, double xMax, double yMin,
               double yMax, Visit visit) {
  int extent[6];
  image->GetExtent(extent);
  const vtkIdType components = image->GetNumberOfScalarComponents();
  const vtkIdType rowLength = static_cast<vtkIdType>(extent[1] - extent[0] + 1) * components;
  const T* origin = static_cast<const T*>(image->GetScalarPointer());
  for (int y = static_cast<int>(yMin); y <= yMax; ++y) {
    const T* row = origin + static_cast<vtkIdType>(y) * rowLength;
    for (int x = static_cast<int>(xMin); x <= xMax; ++x) {
      const int distance = (y - cy) * (y - cy) + (x - cx) * (x - cx);
      if (r * r >= distance)
        visit(static_cast<double>(row[static_cast<vtkIdType>(x) * components]));
    }
  }
}

// Two passes in the same order: the sum, then the squares about the mean. No copy of the disc is
// kept, whatever its size.
template <typename T>
void measureDisc(vtkImageData* image, int cx, int cy, double r, double xMin, double xMax, double yMin,
                 double yMax, int& count, double& sum, double& squares) {
  visitDisc<T>(image, cx, cy, r, xMin, xMax, yMin, yMax, [&](double v) {
    sum += v;
    ++count;
  });
  const double mean = count == 0 ? 0.0 : sum / count;
  visitDisc<T>(image, cx, cy, r, xMin, xMax, yMin, yMax,
               [&](double v) { squares += (v - mean) * (v - mean); });
}

}  // namespace

Roi::Roi(int label, double radius, int centerX, int centerY, vtkImageData* image,
         std::string patientOrientation, std::string laterality, std::string imageLaterality)
    : label(label),
      centerX(centerX),
      centerY(centerY),
      radius(radius),
      image(image),
      patientOrientation(std::move(patientOrientation)),
      laterality(std::move(laterality)),
      imageLaterality(std::move(imageLaterality)) {
  buildOverlay();
}

Roi::Roi(const Roi& other)
    : label(other.label),
      centerX(other.centerX),
      centerY(other.centerY),
      radius(other.radius),
      patientOrientation(other.patientOrientation),
      laterality(other.laterality),
      imageLaterality(other.imageLaterality),
      pixelCount(other.pixelCount),
      pixelSum(other.pixelSum),
      variance(other.variance) {}

Roi::Roi(Roi&& other) noexcept
    : label(other.label),
      centerX(other.centerX),
      centerY(other.centerY),
      radius(other.radius),
      image(std::move(other.image)),
      renderer(std::move(other.renderer)),
      patientOrientation(std::move(other.patientOrientation)),
      laterality(std::move(other.laterality)),
      imageLaterality(std::move(other.imageLaterality)),
      pixelCount(other.pixelCount),
      pixelSum(other.pixelSum),
      variance(other.variance),
      circleActor(std::move(other.circleActor)),
      labelActor(std::move(other.labelActor)) {
  other.renderer = nullptr;
}

Roi& Roi::operator=(const Roi& other) {
  if (this != &other) {
    Roi copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Roi& Roi::operator=(Roi&& other) noexcept {
  if (this != &other) {
    removeActors();
    label = other.label;
    centerX = other.centerX;
    centerY = other.centerY;
    radius = other.radius;
    image = std::move(other.image);
    renderer = std::move(other.renderer);
    other.renderer = nullptr;
    patientOrientation = std::move(other.patientOrientation);
    laterality = std::move(other.laterality);
    imageLaterality = std::move(other.imageLaterality);
    pixelCount = other.pixelCount;
    pixelSum = other.pixelSum;
    variance = other.variance;
    circleActor = std::move(other.circleActor);
    labelActor = std::move(other.labelActor);
  }
  return *this;
}

Roi::~Roi() { removeActors(); }

void Roi::computeStatistics() {
  // An image that could not be read has no pixels to measure.
  if (!image || image->GetNumberOfPoints() == 0 || !image->GetScalarPointer())
    return;
  int dims[3];
  image->GetDimensions(dims);
  const int cx = centerX;
  const int cy = centerY;
  const double r = radius;

  double xMin = cx - r;
  if (!(xMin > 0))
    xMin = 0;
  else if (xMin > dims[0] - 1)
    xMin = dims[0] - 1;
  double yMin = cy - r;
  if (!(yMin > 0))
    yMin = 0;
  else if (yMin > dims[1] - 1)
    yMin = dims[1] - 1;
  const double xMax = dims[0] - 1 > cx + r ? cx + r : dims[0] - 1;
  const double yMax = dims[1] - 1 > cy + r ? cy + r : dims[1] - 1;
  if (static_cast<int>(yMax - yMin) < 0 || static_cast<int>(xMax - xMin) < 0)
    return;

  pixelCount = 0;
  pixelSum = 0.0;
  // The variance is taken on the values as read, so that signed and fractional data measure
  // right; for the unsigned 16-bit images of the list this is the same as the stored integers.
  double squares = 0.0;
  switch (image->GetScalarType()) {
    vtkTemplateMacro(measureDisc<VTK_TT>(image, cx, cy, r, xMin, xMax, yMin, yMax, pixelCount,
                                         pixelSum, squares));
  }
  variance = squares / pixelCount;
  buildOverlay();
}

double Roi::getMean() const {
  if (pixelCount < 0)
    return -1.0;
  return pixelCount == 0 ? 0.0 : pixelSum / pixelCount;
}

double Roi::getStdDev() const { return std::sqrt(variance); }

double Roi::getSnr() const {
  const double sd = std::sqrt(variance);
  if (pixelCount < 0)
    return -1.0;
  const double mean = pixelCount == 0 ? 0.0 : pixelSum / pixelCount;
  if (mean < 0)
    return -1.0;
  if (sd == 0)
    return 0.0;
  return mean / sd;
}

void Roi::buildOverlay() {
  // The circle and the number depend on the place and size only, which never change: built once,
  // they are kept, so that measuring again costs nothing in the renderer.
  if (circleActor && labelActor)
    return;
  removeActors();

  vtkNew<vtkRegularPolygonSource> circle;
  circle->SetNumberOfSides(64);
  circle->SetRadius(radius);
  circle->GeneratePolygonOff();
  circle->GeneratePolylineOn();
  circle->Update();
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(circle->GetOutputPort(0));
  circleActor = vtkSmartPointer<vtkActor>::New();
  circleActor->SetMapper(mapper);
  circleActor->GetProperty()->SetColor(kOverlayColour[0], kOverlayColour[1], kOverlayColour[2]);
  circleActor->SetPosition(centerX, centerY, 0.0);

  char text[64];
  std::snprintf(text, sizeof text, "%d", label);
  labelActor = makeLabelActor(kOverlayColour[0], kOverlayColour[1], kOverlayColour[2], text);
  labelActor->SetScale(radius - 1.0);
  labelActor->SetPosition(centerX - radius * 0.5 - 1.0, centerY - radius * 0.5, 0.0);

  addActors();
}

void Roi::attachRenderer(vtkRenderer* newRenderer) {
  removeActors();
  renderer = newRenderer;
  addActors();
}

void Roi::addActors() {
  if (!renderer)
    return;
  for (vtkActor* actor : {circleActor.Get(), labelActor.Get()}) {
    if (actor) {
      renderer->AddActor(actor);
      placeActor(actor);
    }
  }
}

void Roi::removeActors() {
  if (!renderer)
    return;
  for (vtkActor* actor : {circleActor.Get(), labelActor.Get()})
    if (actor)
      renderer->RemoveActor(actor);
}

void Roi::placeActor(vtkActor* actor) {
  // The image actor shows sample (i, j) at (origin + index x spacing) / row spacing (fitImageActor
  // makes one world unit one row); the overlay is put at the world place of its samples, so that
  // each circle lies over the disc that is measured, whatever the turn and the reader's origin.
  double origin[3] = {0, 0, 0}, spacing[3] = {1, 1, 1};
  if (image) {
    image->GetOrigin(origin);
    image->GetSpacing(spacing);
  }
  const double scale = spacing[1] != 0 ? 1.0 / spacing[1] : 1.0;
  const double x = actor == circleActor ? centerX : centerX - radius * 0.5 - 1.0;
  const double y = actor == circleActor ? centerY : centerY - radius * 0.5;
  actor->SetPosition((origin[0] + x * spacing[0]) * scale, (origin[1] + y * spacing[1]) * scale, 1.0);
}

vtkSmartPointer<vtkActor> makeLabelActor(double red, double green, double blue, std::string text) {
  vtkNew<vtkVectorText> source;
  source->SetText(text.c_str());
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(source->GetOutputPort(0));
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(red, green, blue);
  return actor;
}

std::string formatStatistic(double value) {
  if (std::isnan(value))
    return "nan";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(2) << value;
  return out.str();
}
