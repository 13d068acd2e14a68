#include "dicom_viewer.h"

#include "dicom_file.h"
#include "roi_files.h"

#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageViewer2.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

void ErrorObserver::Execute(vtkObject*, unsigned long event, void* callData) {
  const std::string text = callData ? static_cast<const char*>(callData) : "";
  if (event == vtkCommand::ErrorEvent) {
    errorMessage = text;
    hasError = true;
  } else if (event == vtkCommand::WarningEvent) {
    warningMessage = text;
    hasWarning = true;
  }
}

DicomViewer::DicomViewer() {
  imageViewer = vtkSmartPointer<vtkImageViewer2>::New();
  blankWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  blankRenderer = vtkSmartPointer<vtkRenderer>::New();
  blankRenderer->SetBackground(0.0, 0.0, 0.0);
  blankWindow->AddRenderer(blankRenderer);
  // The Qt widget can only host render windows of this kind.
  imageViewer->SetRenderWindow(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New());
}

DicomViewer::~DicomViewer() { rois.clear(); }

vtkGenericOpenGLRenderWindow* DicomViewer::getBlankRenderWindow() {
  if (!blankWindow)
    blankWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  displayed = false;
  return blankWindow;
}

bool DicomViewer::isDisplayed(const std::string& path) const { return displayed && path == shownPath; }

void DicomViewer::display(DicomFile* file, QVTKOpenGLNativeWidget* widget) {
  loadImage(file);
  auto* window = vtkGenericOpenGLRenderWindow::SafeDownCast(imageViewer->GetRenderWindow());
  widget->setRenderWindow(window);
  // The widget's own interactor: a stand-alone one would take the window's events away.
  imageViewer->SetupInteractor(widget->interactor());
  widget->renderWindow()->GetInteractor()->RemoveObservers(vtkCommand::RightButtonPressEvent);
  imageViewer->Render();
  imageViewer->GetRenderer()->ResetCamera();
  imageViewer->Render();
  displayed = true;
  widget->update();
}

void DicomViewer::loadImage(DicomFile* file) { readAndMeasure(file, true); }

void DicomViewer::measureImage(DicomFile* file) { readAndMeasure(file, false); }

namespace {

// The stored pixels as a VTK image, without a copy: valid until they are read again.
vtkSmartPointer<vtkImageData> wrapStored(const StoredPixels& pixels) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(pixels.columns(), pixels.rows(), 1);
  auto values = vtkSmartPointer<vtkDataArray>::Take(vtkDataArray::CreateDataArray(pixels.scalarType()));
  values->SetNumberOfComponents(1);
  values->SetVoidArray(const_cast<void*>(pixels.data()),
                       static_cast<vtkIdType>(pixels.columns()) * pixels.rows(), 1);
  image->GetPointData()->SetScalars(values);
  return image;
}

}  // namespace

void DicomViewer::readAndMeasure(DicomFile* file, bool forDisplay) {
  rois.clear();
  shownPath.clear();
  overlay.remove();
  uniformity = UniformityResult();
  // The picture wraps the buffer that is about to be read into: nothing may draw it meanwhile.
  if (shownImage)
    imageViewer->SetInputData(vtkNew<vtkImageData>());
  shownImage = nullptr;
  measuredView = TurnedView();
  pixels.read(*file, forDisplay);
  const QuarterTurn turn = quarterTurnOf(*file);
  const TurnedView view = pixels.view(turn);
  const std::vector<RoiPlacement> placements = placeRois(*file, roiFiles, roiOption);
  measuredView = view;
  if (forDisplay) {
    // The stored pixels drawn turned, one world unit per turned sample, so that each circle lies
    // over the samples it measures; the padding of the turn is not drawn.
    shownImage = wrapStored(pixels);
    imageViewer->SetInputData(shownImage);
    const TurnedDrawing drawing = turnedDrawing(view, pixels.columns());
    vtkImageActor* actor = imageViewer->GetImageActor();
    actor->SetScale(1.0);
    actor->SetUserMatrix(drawing.matrix);
    actor->SetDisplayExtent(drawing.extent);
  }
  const Orientation o = orientationOf(*file);
  vtkRenderer* renderer = imageViewer->GetRenderer();
  const std::vector<MeasuredRoi> measured = measureRois(view, placements);
  for (const MeasuredRoi& roi : measured) {
    const RoiPlacement& at = roi.placement;
    rois.emplace_back(at.label, at.radius, at.centerX, at.centerY, shownImage, o.patient, o.laterality,
                      o.imageLaterality);
    rois.back().setSamples(view);
    rois.back().setStatistics(roi.statistics);
    if (renderer)
      rois.back().attachRenderer(renderer);
  }
  if (forDisplay) {
    applyWindowLevel(file, imageViewer);
    uniformity = analyseUniformity(view, turnedSpacing(*file, turn), uniformitySettings, measured);
    if (renderer)
      overlay.show(renderer, uniformity, mapKind);
  }
  shownPath = file->getPath();
}

void DicomViewer::showUniformityMap(UniformityMap kind) {
  mapKind = kind;
  if (!shownImage)
    return;
  overlay.show(imageViewer->GetRenderer(), uniformity, kind);
  if (displayed)
    imageViewer->Render();
}

void DicomViewer::orientImage(DicomFile* file, vtkImageViewer2* viewer) {
  vtkImageData* input = viewer->GetInput();
  const QuarterTurn turn = quarterTurnOf(*file);
  // Moving the samples gives the very output of the cubic reslice, without interpolating.
  vtkSmartPointer<vtkImageData> turned = turnBySamples(input, turn);
  if (!turned)
    turned = turnByReslice(input, turn);
  viewer->SetInputData(turned);
}

void DicomViewer::fitImageActor(vtkImageViewer2* viewer) {
  vtkImageActor* actor = viewer->GetImageActor();
  if (!actor)
    return;
  vtkImageData* input = viewer->GetInput();
  if (!input)
    return;
  int dims[3];
  input->GetDimensions(dims);
  actor->SetDisplayExtent(0, dims[0], 0, dims[1], 0, 0);
  const double s = 1.0 / ((actor->GetMaxYBound() - actor->GetMinYBound()) / dims[1]);
  actor->SetScale(actor->GetScale()[0] * s);
}

void DicomViewer::applyWindowLevel(DicomFile* file, vtkImageViewer2* viewer) {
  vtkImageData* input = viewer->GetInput();
  if (!input)
    return;
  if (input->GetScalarType() != VTK_UNSIGNED_SHORT || !input->GetScalarPointer())
    return;
  // The window spans the stored values: the padding of the turn is no image. The range taken
  // while reading serves when the frame shows every stored sample.
  const bool shown = input == shownImage && measuredView.data;
  const TurnedView view = shown ? measuredView : plainView(input);
  double range[2];
  const double* read = pixels.valueRange();
  if (shown && read && std::int64_t(view.storedWidth) * view.storedHeight == std::int64_t(pixels.columns()) * pixels.rows())
    std::copy(read, read + 2, range);
  else
    storedRange(view, range);
  const int window = static_cast<int>(range[1] - range[0]);
  const double level = window * 0.5 + range[0];
  viewer->SetColorLevel(level);
  viewer->SetColorWindow(window);
  std::string photometric = file->getPhotometricInterpretation();
  removeSpaces(photometric);
  if (photometric == "MONOCHROME1")
    invertMonochrome1(viewer, window);
}

void DicomViewer::invertMonochrome1(vtkImageViewer2* viewer, double window) {
  if (!viewer->GetInput())
    return;
  // A negative window shows the stored values darkest-high, around the same level: no inverted
  // copy of the image, and the grey of a flat field is the grey of its MONOCHROME2 twin.
  viewer->SetColorWindow(-std::abs(window));
}

void DicomViewer::addRoiFiles(const std::vector<std::string>& paths) {
  roiFiles.insert(roiFiles.end(), paths.begin(), paths.end());
}

void DicomViewer::setRoiOption(std::string option) {
  if (option.empty())
    return;
  roiOption = std::move(option);
  if (!displayed)
    return;
  for (Roi& roi : rois) {
    roi.computeStatistics();
    roi.buildOverlay();
  }
}

std::string DicomViewer::chooseRoiFile(int widthCm, int heightCm) const {
  return ::chooseRoiFile(roiFiles, roiOption, widthCm, heightCm);
}

void DicomViewer::buildRois(vtkImageData* image, vtkRenderer* renderer, DicomFile* file) {
  rois.clear();
  if (!image || !renderer)
    return;
  const Orientation o = orientationOf(*file);
  const std::vector<RoiPlacement> placements = placeRois(*file, roiFiles, roiOption);
  rois.reserve(placements.size());
  for (const RoiPlacement& at : placements) {
    rois.emplace_back(at.label, at.radius, at.centerX, at.centerY, image, o.patient, o.laterality,
                      o.imageLaterality);
    rois.back().attachRenderer(renderer);
  }
}

bool DicomViewer::exportStatistics(DicomFile* file, const std::string& fileName) const {
  std::ostringstream block;
  writeStatistics(file, block);
  return appendToFile(fileName, block.str());
}

void DicomViewer::writeStatistics(DicomFile* file, std::ostream& out) const {
  std::vector<MeasuredRoi> measured;
  measured.reserve(rois.size());
  for (const Roi& roi : rois)
    measured.push_back(roi.measured());
  writeBlock(*file, measured, out);
}
