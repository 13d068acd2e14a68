#include "uniformity_overlay.h"

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkImageMapper3D.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkTextProperty.h>

#include <cmath>

namespace {

// Blue below the average, white at it, red above; half transparent, so that the image shows.
vtkSmartPointer<vtkLookupTable> deviationColours(double range) {
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetNumberOfTableValues(256);
  table->SetTableRange(-range, range);
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0 * 2.0 - 1.0;  // -1 .. 1
    const double r = t < 0 ? 1.0 + t : 1.0, b = t > 0 ? 1.0 - t : 1.0, g = 1.0 - std::abs(t);
    table->SetTableValue(i, r, g, b, 0.55);
  }
  table->SetNanColor(0.5, 0.5, 0.5, 0.0);
  table->SetUseBelowRangeColor(true);
  table->SetBelowRangeColor(0.0, 0.0, 0.6, 0.7);
  table->SetUseAboveRangeColor(true);
  table->SetAboveRangeColor(0.6, 0.0, 0.0, 0.7);
  return table;
}

vtkSmartPointer<vtkActor> lineActor(vtkPolyData* data, double red, double green, double blue) {
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputData(data);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(red, green, blue);
  actor->GetProperty()->SetLineWidth(2.0);
  actor->GetProperty()->SetPointSize(6.0);
  actor->SetPosition(0.0, 0.0, 1.5);
  return actor;
}

}  // namespace

double UniformityOverlay::colourRange(const UniformityResult& result, UniformityMap kind) {
  const double tolerance = kind == UniformityMap::Snr ? result.settings.toleranceSnr : result.settings.tolerancePv;
  return tolerance > 0 ? 2.0 * tolerance : 1.0;
}

void UniformityOverlay::show(vtkRenderer* target, const UniformityResult& result, UniformityMap kind) {
  remove();
  if (!target || kind == UniformityMap::None || result.rois.empty())
    return;
  renderer = target;

  // One map sample per square, at its centre, covering the step around it.
  vtkNew<vtkImageData> map;
  map->SetDimensions(result.gridColumns, result.gridRows, 1);
  map->SetOrigin(result.rois.front().centre.p, result.rois.front().centre.q, 0.0);
  map->SetSpacing(result.stepP, result.stepQ, 1.0);
  vtkNew<vtkDoubleArray> deviations;
  deviations->SetNumberOfValues(static_cast<vtkIdType>(result.rois.size()));
  for (std::size_t i = 0; i < result.rois.size(); ++i)
    deviations->SetValue(static_cast<vtkIdType>(i), kind == UniformityMap::Pv ? result.rois[i].dPv : result.rois[i].dSnr);
  map->GetPointData()->SetScalars(deviations);
  const vtkSmartPointer<vtkLookupTable> colours = deviationColours(colourRange(result, kind));
  vtkNew<vtkImageMapToColors> coloured;
  coloured->SetLookupTable(colours);
  coloured->SetOutputFormatToRGBA();
  coloured->SetInputData(map);
  coloured->Update();
  auto mapActor = vtkSmartPointer<vtkImageActor>::New();
  mapActor->GetMapper()->SetInputData(coloured->GetOutput());
  mapActor->SetPosition(0.0, 0.0, 0.5);
  mapActor->InterpolateOff();
  props.push_back(mapActor);

  auto scale = vtkSmartPointer<vtkScalarBarActor>::New();
  scale->SetLookupTable(colours);
  scale->SetTitle(kind == UniformityMap::Pv ? "Écart PV (%)" : "Écart RSB (%)");
  scale->SetNumberOfLabels(5);
  scale->SetLabelFormat("%+.0f");
  scale->SetMaximumWidthInPixels(90);
  scale->SetPosition(0.88, 0.1);
  scale->SetWidth(0.1);
  scale->SetHeight(0.8);
  scale->GetTitleTextProperty()->SetFontSize(12);
  scale->GetLabelTextProperty()->SetFontSize(11);
  props.push_back(scale);

  // The worst square of the map, outlined around its samples.
  const int worst = kind == UniformityMap::Pv ? result.worstPv : result.worstSnr;
  if (worst >= 0) {
    const UniformityRoi& roi = result.rois[static_cast<std::size_t>(worst)];
    const double p0 = roi.p - 0.5, q0 = roi.q - 0.5, p1 = p0 + result.sideP, q1 = q0 + result.sideQ;
    vtkNew<vtkPoints> corners;
    for (const auto& [p, q] : {std::pair{p0, q0}, {p1, q0}, {p1, q1}, {p0, q1}})
      corners->InsertNextPoint(p, q, 0.0);
    vtkNew<vtkCellArray> outline;
    const vtkIdType loop[5] = {0, 1, 2, 3, 0};
    outline->InsertNextCell(5, loop);
    vtkNew<vtkPolyData> square;
    square->SetPoints(corners);
    square->SetLines(outline);
    props.push_back(lineActor(square, 1.0, 0.85, 0.0));
  }
  // The located deviating pixels, as dots.
  if (!result.firstDeviating.empty()) {
    vtkNew<vtkPoints> places;
    vtkNew<vtkCellArray> dots;
    for (const UniformityPlace& pixel : result.firstDeviating) {
      const vtkIdType id = places->InsertNextPoint(pixel.p, pixel.q, 0.0);
      dots->InsertNextCell(1, &id);
    }
    vtkNew<vtkPolyData> pixels;
    pixels->SetPoints(places);
    pixels->SetVerts(dots);
    props.push_back(lineActor(pixels, 1.0, 0.0, 1.0));
  }
  for (vtkProp* prop : props)
    renderer->AddViewProp(prop);
}

void UniformityOverlay::remove() {
  if (renderer)
    for (vtkProp* prop : props)
      renderer->RemoveViewProp(prop);
  props.clear();
  renderer = nullptr;
}
