#include "roi.h"

#include <vtkActor.h>
#include <vtkNew.h>
#include <vtkImageData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRegularPolygonSource.h>
#include <vtkRenderer.h>
#include <vtkVectorText.h>

#include <cstdio>

namespace {

const double kOverlayColour[3] = {0.0, 0.0, 0.8};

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
      statistics(other.statistics) {}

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
      samples(other.samples),
      statistics(other.statistics),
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
    samples = other.samples;
    statistics = other.statistics;
    circleActor = std::move(other.circleActor);
    labelActor = std::move(other.labelActor);
  }
  return *this;
}

Roi::~Roi() { removeActors(); }

void Roi::computeStatistics() {
  // An image that could not be read has no pixels to measure.
  if (!samples.data && (!image || image->GetNumberOfPoints() == 0 || !image->GetScalarPointer()))
    return;
  const TurnedView view = samples.data ? samples : plainView(image);
  const DiscStatistics measured = measureDisc(view, centerX, centerY, radius);
  if (measured.count < 0)
    return;
  statistics = measured;
  buildOverlay();
}

double Roi::getMean() const { return statistics.mean(); }

double Roi::getStdDev() const { return statistics.stdDev(); }

double Roi::getSnr() const { return statistics.snr(); }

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
  // An image drawn as it is shows sample (i, j) at (origin + index x spacing) / row spacing; the
  // overlay is put at the world place of its samples, so that each circle lies over the disc that
  // is measured. The window's picture (origin 0, spacing 1, turned by its actor's matrix) puts
  // turned sample (p, q) at (p, q).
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
