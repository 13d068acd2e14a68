/*
 * Turns a uniformity result into VTK props laid over the picture, one sample being one unit of
 * world space. The map and the shade of what was not analysed are two independent sets, each with
 * its own renderer and prop list, so either can be replaced or removed while the other stays.
 * Showing either one first removes its predecessor, then builds geometry from the result, wraps it
 * in actors and records these for later removal. Depth sets the stacking: shade at 0.25, coloured
 * cells at 0.5, lines and dots at 1.5. The geometry is copied into VTK arrays, so the result is
 * not needed once a call returns.
 */
#include "uniformity_overlay.h"

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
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

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Blue below the average, white at it, red above; half transparent, so that the image shows.
vtkSmartPointer<vtkLookupTable> deviationColours(double range) {
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  table->SetNumberOfTableValues(256);
  table->SetTableRange(-range, range);
  for (int i = 0; i < 256; ++i) {
    // Entry 0 gives t = -1 (pure blue), entry 255 gives t = 1 (pure red). In between the colour
    // fades through white: entry 64 gives t of about -0.5, hence red and green near 0.5 and blue
    // 1.
    const double t = i / 255.0 * 2.0 - 1.0;  // -1 .. 1
    const double r = t < 0 ? 1.0 + t : 1.0, b = t > 0 ? 1.0 - t : 1.0, g = 1.0 - std::abs(t);
    table->SetTableValue(i, r, g, b, 0.55);
  }
  // Zero opacity makes a cell whose value is NaN invisible, which is how a square that was not
  // analysed stays uncoloured.
  table->SetNanColor(0.5, 0.5, 0.5, 0.0);
  // Values beyond the range get a darker and more opaque blue or red than the table's ends, so
  // that they can be told from values just at the limit.
  table->SetUseBelowRangeColor(true);
  table->SetBelowRangeColor(0.0, 0.0, 0.6, 0.7);
  table->SetUseAboveRangeColor(true);
  table->SetAboveRangeColor(0.6, 0.0, 0.0, 0.7);
  return table;
}

// The colour of what a map outlines: its worst square, its artefacts (as on the PNG maps).
constexpr double kOutline[3] = {1.0, 0.85, 0.0};

// The mapper is local, but the actor keeps a reference to it, and the mapper one to the data, so
// both live as long as the actor.
vtkSmartPointer<vtkActor> lineActor(vtkPolyData* data, double red, double green, double blue) {
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputData(data);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(red, green, blue);
  actor->GetProperty()->SetLineWidth(2.0);
  actor->GetProperty()->SetPointSize(6.0);
  // The outlines and marks are built at z = 0; moving the actor lifts them above the coloured
  // cells at 0.5.
  actor->SetPosition(0.0, 0.0, 1.5);
  return actor;
}

}  // namespace

double UniformityOverlay::colourRange(const UniformityResult& result, UniformityMap kind) {
  const UniformitySettings& s = result.settings;
  const double bound = kind == UniformityMap::Artefacts ? s.artefactPct
                       : kind == UniformityMap::Snr     ? s.toleranceSnr
                                                        : s.tolerancePv;
  // A tolerance of 5 gives a range of 10, so a deviation right at the tolerance lies halfway to
  // full colour. A zero or negative bound falls back to 1, since the table and mapper need a range
  // of some width.
  return bound > 0 ? 2.0 * bound : 1.0;
}

namespace {

// A rectangle of samples [p0, p1) x [q0, q1) as a quad of the picture's world, where sample
// (p, q) is centred on (p, q).
void addQuad(vtkPoints* points, vtkCellArray* cells, double p0, double p1, double q0, double q1, double z) {
  // Bounds are sample edges, half open, while samples are centred on whole coordinates, hence the
  // shift by 0.5: samples 0 to 9, given as [0, 10), cover -0.5 to 9.5 in the world.
  vtkIdType ids[4];
  const double corners[4][2] = {{p0 - 0.5, q0 - 0.5}, {p1 - 0.5, q0 - 0.5}, {p1 - 0.5, q1 - 0.5}, {p0 - 0.5, q1 - 0.5}};
  for (int i = 0; i < 4; ++i)
    ids[i] = points->InsertNextPoint(corners[i][0], corners[i][1], z);
  cells->InsertNextCell(4, ids);
}

// Each square's cell along an axis: from midway to the centre before it to midway to the next
// (the area's edges at the ends): the samples judged against that square.
std::vector<std::pair<double, double>> cellsAlong(const std::vector<double>& centres, double start, double end) {
  // The 0.5 added to a midpoint cancels the one addQuad takes off, so the border is drawn exactly
  // midway. Centres 10 and 20 in an area [0, 31) give [0, 15.5) and [15.5, 31), drawn from -0.5 to
  // 15 and from 15 to 30.5. A single centre gets the whole area.
  std::vector<std::pair<double, double>> cells;
  for (std::size_t k = 0; k < centres.size(); ++k)
    cells.emplace_back(k == 0 ? start : (centres[k - 1] + centres[k]) / 2 + 0.5,
                       k + 1 == centres.size() ? end : (centres[k] + centres[k + 1]) / 2 + 0.5);
  return cells;
}

vtkSmartPointer<vtkActor> filledActor(vtkPolyData* data, double red, double green, double blue, double opacity) {
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputData(data);
  // The actor's own colour is used, whatever scalars the data may carry.
  mapper->ScalarVisibilityOff();
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(red, green, blue);
  actor->GetProperty()->SetOpacity(opacity);
  return actor;
}

}  // namespace

void UniformityOverlay::showExcluded(vtkRenderer* target, const UniformityResult& result) {
  // Done before the checks, so a null renderer or a result without a picture size still clears the
  // old shade.
  removeExcluded();
  if (!target || result.storedWidth <= 0)
    return;
  // A plain pointer that holds no reference: the shade must be removed, or this overlay destroyed,
  // while the renderer still exists.
  excludedRenderer = target;
  // Shaded under the map and the circles: the image less the analysed area (no exposure, the
  // margins), and the user's zones.
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> quads;
  const double w = result.storedWidth, h = result.storedHeight, z = 0.25;
  const SampleRect& a = result.area;
  // With no analysed area the whole picture is shaded, in one quad.
  if (a.empty()) {
    addQuad(points, quads, 0, w, 0, h, z);
  } else {
    // Four strips frame the area without overlapping, which would darken a translucent shade. For
    // a picture 100 x 80 and an area [10, 90) x [5, 75), the first two span the full width over
    // rows 0 to 4 and 75 to 79; the other two fill columns 0 to 9 and 90 to 99 between them.
    addQuad(points, quads, 0, w, 0, a.q0, z);
    addQuad(points, quads, 0, w, a.q1, h, z);
    addQuad(points, quads, 0, a.p0, a.q0, a.q1, z);
    addQuad(points, quads, a.p1, w, a.q0, a.q1, z);
  }
  for (const SampleRect& zone : result.zones)
    addQuad(points, quads, zone.p0, zone.p1, zone.q0, zone.q1, z);
  vtkNew<vtkPolyData> shade;
  shade->SetPoints(points);
  shade->SetPolys(quads);
  excludedProps.push_back(filledActor(shade, 0.9, 0.55, 0.1, 0.35));
  for (vtkProp* prop : excludedProps)
    excludedRenderer->AddViewProp(prop);
}

void UniformityOverlay::removeExcluded() {
  if (excludedRenderer)
    for (vtkProp* prop : excludedProps)
      excludedRenderer->RemoveViewProp(prop);
  excludedProps.clear();
  // Cleared with the list, so that a second call, such as the destructor's, does nothing.
  excludedRenderer = nullptr;
}

namespace {

// Whether the result has the map of that kind: squares for d_PV and d_SNR, blocks for the
// local deviations.
bool hasMap(const UniformityResult& result, UniformityMap kind) {
  // None has no map, so show() stops after removing the previous one.
  switch (kind) {
    case UniformityMap::None: return false;
    case UniformityMap::Artefacts: return result.deviationMap.columns > 0 && result.deviationMap.rows > 0;
    case UniformityMap::Pv:
    case UniformityMap::Snr: break;
  }
  return !result.rois.empty();
}

// Quads coloured by their cell values through the table, half transparent so that the image shows.
vtkSmartPointer<vtkActor> colouredCells(vtkPolyData* cells, vtkLookupTable* colours, double range) {
  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputData(cells);
  mapper->SetLookupTable(colours);
  // The values belong to the quads, one each, and not to their corner points.
  mapper->SetScalarModeToUseCellData();
  // Unless told otherwise the mapper imposes its own range, 0 to 1 by default, on the lookup
  // table. It must therefore be given the table's range, or the cells and the colour scale would
  // both change meaning.
  mapper->SetScalarRange(-range, range);
  mapper->SetColorModeToMapScalars();
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  return actor;
}

// Values are matched to quads by order of insertion, so callers must add exactly one value after
// each quad.
vtkSmartPointer<vtkPolyData> quadsWithValues(vtkPoints* points, vtkCellArray* quads, vtkDoubleArray* values) {
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->SetPoints(points);
  data->SetPolys(quads);
  data->GetCellData()->SetScalars(values);
  return data;
}

// Each square's cell in the colour of its d_PV or d_SNR.
vtkSmartPointer<vtkActor> squareCells(const UniformityResult& result, UniformityMap kind, vtkLookupTable* colours,
                                      double range) {
  // The squares are stored row by row, so the first row gives the column centres and the first
  // square of each row the row centres. This relies on a regular grid with gridColumns x gridRows
  // entries: with 5 columns, the square at row 2, column 3 is entry 13.
  std::vector<double> columnCentres, rowCentres;
  for (int column = 0; column < result.gridColumns; ++column)
    columnCentres.push_back(result.rois[static_cast<std::size_t>(column)].centre.p);
  for (int row = 0; row < result.gridRows; ++row)
    rowCentres.push_back(result.rois[static_cast<std::size_t>(row) * result.gridColumns].centre.q);
  const auto columns = cellsAlong(columnCentres, result.area.p0, result.area.p1);
  const auto rows = cellsAlong(rowCentres, result.area.q0, result.area.q1);
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> quads;
  vtkNew<vtkDoubleArray> deviations;
  for (int row = 0; row < result.gridRows; ++row)
    for (int column = 0; column < result.gridColumns; ++column) {
      const UniformityRoi& roi = result.rois[static_cast<std::size_t>(row) * result.gridColumns + column];
      addQuad(points, quads, columns[column].first, columns[column].second, rows[row].first, rows[row].second, 0.5);
      // A value is inserted even for a square that was not analysed: skipping it would shift the
      // colours of all the later cells.
      deviations->InsertNextValue(!roi.analysed ? std::nan("") : kind == UniformityMap::Pv ? roi.dPv : roi.dSnr);
    }
  return colouredCells(quadsWithValues(points, quads, deviations), colours, range);
}

// Each block of the local-deviation map in the colour of its deviation; a block that a zone
// takes has none and is not coloured.
vtkSmartPointer<vtkActor> blockCells(const DeviationMap& map, vtkLookupTable* colours, double range) {
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> quads;
  vtkNew<vtkDoubleArray> deviations;
  for (int row = 0; row < map.rows; ++row)
    for (int column = 0; column < map.columns; ++column) {
      const SampleRect b = map.block(column, row);
      addQuad(points, quads, b.p0, b.p1, b.q0, b.q1, 0.5);
      deviations->InsertNextValue(map.at(column, row));
    }
  return colouredCells(quadsWithValues(points, quads, deviations), colours, range);
}

vtkSmartPointer<vtkScalarBarActor> colourScale(vtkLookupTable* colours, const char* title) {
  auto scale = vtkSmartPointer<vtkScalarBarActor>::New();
  scale->SetLookupTable(colours);
  scale->SetTitle(title);
  scale->SetNumberOfLabels(5);
  // Signed whole numbers: a range of 10 is labelled -10, -5, +0, +5, +10.
  scale->SetLabelFormat("%+.0f");
  scale->SetMaximumWidthInPixels(90);
  // Position and size are fractions of the viewport, so the scale stays at the right edge when the
  // picture is zoomed or moved.
  scale->SetPosition(0.88, 0.1);
  scale->SetWidth(0.1);
  scale->SetHeight(0.8);
  scale->GetTitleTextProperty()->SetFontSize(12);
  scale->GetLabelTextProperty()->SetFontSize(11);
  return scale;
}

// A closed outline of sample edges [p0, p1) x [q0, q1), among others drawn in one colour.
void addOutline(vtkPoints* points, vtkCellArray* lines, double p0, double p1, double q0, double q1) {
  vtkIdType loop[5];
  const double corners[4][2] = {{p0 - 0.5, q0 - 0.5}, {p1 - 0.5, q0 - 0.5}, {p1 - 0.5, q1 - 0.5}, {p0 - 0.5, q1 - 0.5}};
  for (int i = 0; i < 4; ++i)
    loop[i] = points->InsertNextPoint(corners[i][0], corners[i][1], 0.0);
  // Repeating the first point's id closes the polyline without a fifth point.
  loop[4] = loop[0];
  lines->InsertNextCell(5, loop);
}

vtkSmartPointer<vtkActor> outlines(vtkPoints* points, vtkCellArray* lines, double red, double green, double blue) {
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  data->SetLines(lines);
  return lineActor(data, red, green, blue);
}

// The worst square of the map, outlined around its samples.
vtkSmartPointer<vtkActor> worstSquare(const UniformityResult& result, UniformityMap kind) {
  const int worst = kind == UniformityMap::Pv ? result.worstPv : result.worstSnr;
  // A negative index means there is no worst square; show() skips the null actor.
  if (worst < 0)
    return nullptr;
  const UniformityRoi& roi = result.rois[static_cast<std::size_t>(worst)];
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  // Here p and q are the square's first samples, not its centre, so adding the sides gives the
  // half-open end.
  addOutline(points, lines, roi.p, roi.p + result.sideP, roi.q, roi.q + result.sideQ);
  return outlines(points, lines, kOutline[0], kOutline[1], kOutline[2]);
}

// Each artefact outlined half a block outside its blocks, so that their colour shows inside.
vtkSmartPointer<vtkActor> artefactOutlines(const UniformityResult& result) {
  if (result.artefacts.empty())
    return nullptr;
  const DeviationMap& map = result.deviationMap;
  // At least 2 samples, so that the gap remains with small blocks: blocks 8 wide give 4, blocks 2
  // wide give 2 and not 1.
  const double outP = std::max(2.0, map.blockP / 2.0), outQ = std::max(2.0, map.blockQ / 2.0);
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> lines;
  for (const Artefact& a : result.artefacts) {
    // The last column and row are included in the artefact, so its far edges come from the end of
    // the last block. With first.p0 = 16, last.p1 = 32 and a gap of 4, the outline runs over [12,
    // 36).
    const SampleRect first = map.block(a.firstColumn, a.firstRow), last = map.block(a.lastColumn, a.lastRow);
    addOutline(points, lines, first.p0 - outP, last.p1 + outP, first.q0 - outQ, last.q1 + outQ);
  }
  return outlines(points, lines, kOutline[0], kOutline[1], kOutline[2]);
}

// The defective pixels: lines as segments, clusters outlined, the located pixels as dots.
vtkSmartPointer<vtkActor> defectMarks(const UniformityResult& result) {
  vtkNew<vtkPoints> defectPoints;
  vtkNew<vtkCellArray> defectLines;
  vtkNew<vtkCellArray> dots;
  for (const DefectLine& line : result.lines) {
    const vtkIdType ends[2] = {defectPoints->InsertNextPoint(line.first.p, line.first.q, 0.0),
                               defectPoints->InsertNextPoint(line.last.p, line.last.q, 0.0)};
    defectLines->InsertNextCell(2, ends);
  }
  for (const DefectCluster& cluster : result.clusters) {
    // A square sized on the longer side with 2 samples to spare: a cluster 3 x 5 gives a half side
    // of 4.5, so an outline 9 wide around its centre.
    const double half = std::max(cluster.width, cluster.height) / 2.0 + 2.0;
    vtkIdType loop[5];
    const double corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (int i = 0; i < 4; ++i)
      loop[i] = defectPoints->InsertNextPoint(cluster.centre.p + corners[i][0], cluster.centre.q + corners[i][1], 0.0);
    loop[4] = loop[0];
    defectLines->InsertNextCell(5, loop);
  }
  for (const UniformityPlace& pixel : result.firstDeviating) {
    const vtkIdType id = defectPoints->InsertNextPoint(pixel.p, pixel.q, 0.0);
    // A point is drawn only if a cell uses it, so each located pixel needs a vertex cell of its
    // own.
    dots->InsertNextCell(1, &id);
  }
  // Nothing was marked, so no actor is made.
  if (defectPoints->GetNumberOfPoints() == 0)
    return nullptr;
  vtkNew<vtkPolyData> defects;
  defects->SetPoints(defectPoints);
  defects->SetLines(defectLines);
  defects->SetVerts(dots);
  return lineActor(defects, 1.0, 0.0, 1.0);
}

}  // namespace

void UniformityOverlay::show(vtkRenderer* target, const UniformityResult& result, UniformityMap kind) {
  // Comes first, so that asking for None, or for a map the result lacks, leaves no old map behind.
  remove();
  if (!target || !hasMap(result, kind))
    return;
  renderer = target;
  const double range = colourRange(result, kind);
  // The same table serves the cells and the scale, which keeps their colours in agreement.
  const vtkSmartPointer<vtkLookupTable> colours = deviationColours(range);
  std::vector<vtkSmartPointer<vtkProp>> shown;
  if (kind == UniformityMap::Artefacts) {
    shown = {blockCells(result.deviationMap, colours, range), colourScale(colours, "Écart local (%)"),
             artefactOutlines(result)};
  } else {
    shown = {squareCells(result, kind, colours, range),
             colourScale(colours, kind == UniformityMap::Pv ? "Écart PV (%)" : "Écart RSB (%)"),
             worstSquare(result, kind), defectMarks(result)};
  }
  // Outlines and marks are null when there is nothing to draw. The props kept are those added to
  // the renderer, so that remove() can take out the same ones.
  for (const vtkSmartPointer<vtkProp>& prop : shown)
    if (prop) {
      props.push_back(prop);
      renderer->AddViewProp(prop);
    }
}

void UniformityOverlay::remove() {
  // Safe to call when nothing is shown: the renderer is then null and the list empty. As with the
  // shade, the pointer holds no reference, so the renderer must still exist here.
  if (renderer)
    for (vtkProp* prop : props)
      renderer->RemoveViewProp(prop);
  props.clear();
  renderer = nullptr;
}
