/*
 * Draws one ROI as two VTK actors, a circle outline and its number, built in the constructor but
 * unseen until attachRenderer adds them to a renderer. From then on the object keeps renderer and
 * actors paired: a move hands all three pointers over, and the destructor takes the actors out
 * again.
 */
#include "roi.h"

#include <vtkNew.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRegularPolygonSource.h>
#include <vtkRenderer.h>
#include <vtkVectorText.h>

namespace {

const double kOverlayColour[3] = {0.0, 0.0, 0.8};

}  // namespace

Roi::Roi(const RoiPlacement& at) : placement(at) {
  const double radius = placement.radius;
  vtkNew<vtkRegularPolygonSource> circle;
  circle->SetNumberOfSides(64);
  circle->SetRadius(radius);
  // Only the outline is generated, so the picture inside the disc stays visible.
  circle->GeneratePolygonOff();
  circle->GeneratePolylineOn();
  circle->Update();
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(circle->GetOutputPort(0));
  circleActor = vtkSmartPointer<vtkActor>::New();
  circleActor->SetMapper(mapper);
  circleActor->GetProperty()->SetColor(kOverlayColour[0], kOverlayColour[1], kOverlayColour[2]);
  // Above the picture (z = 0) and its uniformity map.
  circleActor->SetPosition(placement.centerX, placement.centerY, 1.0);

  labelActor = makeLabelActor(kOverlayColour[0], kOverlayColour[1], kOverlayColour[2], std::to_string(placement.label));
  // With radius 10 and centre (50, 40) the text is scaled by 9 and placed at (44, 35).
  labelActor->SetScale(radius - 1.0);
  labelActor->SetPosition(placement.centerX - radius * 0.5 - 1.0, placement.centerY - radius * 0.5, 1.0);
}

Roi::Roi(Roi&& other) noexcept
    : placement(other.placement),
      renderer(std::move(other.renderer)),
      circleActor(std::move(other.circleActor)),
      labelActor(std::move(other.labelActor)) {
  // Without a renderer, the source's destructor leaves the actors, now held here, in the scene.
  other.renderer = nullptr;
}

Roi& Roi::operator=(Roi&& other) noexcept {
  if (this != &other) {
    // The renderer holds its own references, so actors replaced without this step would stay
    // drawn.
    removeActors();
    placement = other.placement;
    renderer = std::move(other.renderer);
    other.renderer = nullptr;
    circleActor = std::move(other.circleActor);
    labelActor = std::move(other.labelActor);
  }
  return *this;
}

Roi::~Roi() { removeActors(); }

// Null only detaches: the old renderer loses the actors and addActors returns at once.
void Roi::attachRenderer(vtkRenderer* newRenderer) {
  removeActors();
  renderer = newRenderer;
  addActors();
}

void Roi::addActors() {
  if (!renderer)
    return;
  for (vtkActor* actor : {circleActor.Get(), labelActor.Get()})
    if (actor)
      renderer->AddActor(actor);
}

void Roi::removeActors() {
  if (!renderer)
    return;
  for (vtkActor* actor : {circleActor.Get(), labelActor.Get()})
    if (actor)
      renderer->RemoveActor(actor);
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
