#include "dicom_viewer.h"

// Before Qt's headers: its keyword macros break oneTBB's, which these include.
#include <vtkSMPTools.h>
#include <vtkThreadedImageAlgorithm.h>


#include "dicom_file.h"
#include "examination.h"
#include "roi_files.h"
#include "stored_pixels.h"

#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageActor.h>
#include <vtkImageClip.h>
#include <vtkImageProperty.h>
#include <vtkImageResliceMapper.h>
#include <vtkLookupTable.h>
#include <vtkImageData.h>
#include <vtkImageMapToWindowLevelColors.h>
#include <vtkImageViewer2.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
  // The Qt widget can only host render windows of this kind. Multisampling smooths the edges of
  // polygons; on a 2D image it only costs time.
  auto window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  window->SetMultiSamples(0);
  imageViewer->SetRenderWindow(window);
  // The stored part of the turned frame only: the turn's padding is no image.
  storedPart = vtkSmartPointer<vtkImageClip>::New();
  storedPart->ClipDataOff();
  // The picture is resampled to the view's pixels at each frame, and its grey levels mapped
  // there: the work and the texture are the size of the view whatever the image's. (A texture of
  // the image's size costs its upload, its reallocation at every change of size, and a window
  // and level over every pixel of the image.)
  // Resampled on the calling thread: the view's few pixels take less time than waking the
  // thread pool, whose workers then spin on the CPU that the window needs (the mapper's own
  // reslice takes the imaging filters' default when it is made).
  const bool poolDefault = vtkThreadedImageAlgorithm::GetGlobalDefaultEnableSMP();
  vtkThreadedImageAlgorithm::SetGlobalDefaultEnableSMP(false);
  auto mapper = vtkSmartPointer<vtkImageResliceMapper>::New();
  vtkThreadedImageAlgorithm::SetGlobalDefaultEnableSMP(poolDefault);
  mapper->SetNumberOfThreads(1);
  mapper->SetInputConnection(storedPart->GetOutputPort());
  imageViewer->GetImageActor()->SetMapper(mapper);
  invertedGreys = vtkSmartPointer<vtkLookupTable>::New();
  invertedGreys->SetSaturationRange(0.0, 0.0);
  invertedGreys->SetHueRange(0.0, 0.0);
  invertedGreys->SetValueRange(1.0, 0.0);
  invertedGreys->SetRampToLinear();
  invertedGreys->Build();
  // The image viewer's window and level (set here, or by the mouse) drawn by the mapper.
  imageViewer->GetWindowLevel()->AddObserver(vtkCommand::ModifiedEvent, this, &DicomViewer::showWindowLevel);
}

void DicomViewer::showWindowLevel() {
  vtkImageMapToWindowLevelColors* windowLevel = imageViewer->GetWindowLevel();
  vtkImageProperty* property = imageViewer->GetImageActor()->GetProperty();
  // A negative window draws high values dark: an inverted grey scale over the same range.
  property->SetColorWindow(std::abs(windowLevel->GetWindow()));
  property->SetColorLevel(windowLevel->GetLevel());
  property->SetLookupTable(windowLevel->GetWindow() < 0 ? invertedGreys.Get() : nullptr);
}

DicomViewer::~DicomViewer() { release(); }

vtkGenericOpenGLRenderWindow* DicomViewer::getBlankRenderWindow() {
  if (!blankWindow)
    blankWindow = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  displayed = false;
  return blankWindow;
}

bool DicomViewer::isDisplayed(const std::string& path) const { return displayed && path == shownPath; }

void DicomViewer::release() {
  rois.clear();
  overlay.remove();
  overlay.removeExcluded();
  shownPath.clear();
  // The picture wraps the buffer that is about to be read into: nothing may draw it meanwhile.
  if (shownImage) {
    storedPart->SetInputData(vtkNew<vtkImageData>());
    storedPart->ResetOutputWholeExtent();
  }
  shownImage = nullptr;
}

namespace {

// Draws a frame on the calling thread alone. A frame after a change of overlay uploads the
// vertices of each new circle, label and map, and VTK hands each of these few hundred points to
// the thread pool to find their range: waking the pool costs more than the work, and its workers
// then spin on the CPU that the window needs.
void renderOnThisThread(vtkRenderWindow* window) {
  vtkSMPTools::LocalScope(vtkSMPTools::Config(std::string("Sequential")), [window] { window->Render(); });
}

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

void DicomViewer::display(const DicomFile& file, const StoredPixels& pixels, const Examination& examination,
                          QVTKOpenGLNativeWidget* widget) {
  release();
  // Every stored pixel, as the uniformity analyses them: an image the turn leaves in a frame of
  // the other orientation (a portrait image not turned) is drawn whole, so that the map lies
  // over the picture everywhere.
  const TurnedView view = pixels.wholeView(examination.turn);
  // The stored pixels drawn turned, one world unit per turned sample, so that each circle lies
  // over the samples it measures; the padding of the turn is not drawn.
  shownImage = wrapStored(pixels);
  TurnedDrawing drawing = turnedDrawing(view, pixels.columns());
  storedPart->SetInputData(shownImage);
  storedPart->SetOutputWholeExtent(drawing.extent);
  imageViewer->SetInputConnection(storedPart->GetOutputPort());
  vtkImageActor* actor = imageViewer->GetImageActor();
  actor->SetScale(1.0);
  actor->SetUserMatrix(drawing.matrix);
  actor->SetDisplayExtent(drawing.extent);
  vtkRenderer* renderer = imageViewer->GetRenderer();
  rois.reserve(examination.circles.size());
  for (const MeasuredRoi& circle : examination.circles) {
    rois.emplace_back(circle.placement);
    rois.back().attachRenderer(renderer);
  }
  std::string photometric = file.getPhotometricInterpretation();
  removeSpaces(photometric);
  applyWindowLevel(pixels, view, photometric == "MONOCHROME1");
  uniformity = examination.uniformity ? *examination.uniformity : UniformityResult();
  if (examination.uniformity)
    overlay.showExcluded(renderer, uniformity);
  overlay.show(renderer, uniformity, mapKind);
  shownPath = file.getPath();

  auto* window = vtkGenericOpenGLRenderWindow::SafeDownCast(imageViewer->GetRenderWindow());
  widget->setRenderWindow(window);
  // The widget's own interactor: a stand-alone one would take the window's events away.
  imageViewer->SetupInteractor(widget->interactor());
  // Which sets the image viewer's own pipeline again, window and level before the mapper.
  actor->GetMapper()->SetInputConnection(storedPart->GetOutputPort());
  widget->renderWindow()->GetInteractor()->RemoveObservers(vtkCommand::RightButtonPressEvent);
  // One frame per image: the camera is framed on the image actor's bounds, which need no drawing.
  // (The image viewer's own Render would frame it again on its first call, after a first frame.)
  imageViewer->GetRenderer()->ResetCamera();
  renderOnThisThread(window);
  displayed = true;
  widget->update();
}

void DicomViewer::letGoOfFrame() {
  if (!shownImage)
    return;
  // The extent set by display() stays: the next frame has the same size.
  storedPart->SetInputData(vtkNew<vtkImageData>());
  shownImage = nullptr;
}

vtkImageData* DicomViewer::shownPicture() const { return shownImage.Get(); }

void DicomViewer::showFrame(const StoredPixels& pixels) {
  if (!displayed)
    return;
  shownImage = wrapStored(pixels);
  storedPart->SetInputData(shownImage);
  imageViewer->GetRenderWindow()->Render();
}

bool DicomViewer::sampleAt(double displayX, double displayY, double& p, double& q) const {
  if (!displayed || !shownImage)
    return false;
  vtkRenderer* renderer = imageViewer->GetRenderer();
  renderer->SetDisplayPoint(displayX, displayY, 0.0);
  renderer->DisplayToWorld();
  const double* world = renderer->GetWorldPoint();
  if (world[3] == 0.0)
    return false;
  p = world[0] / world[3];
  q = world[1] / world[3];
  return true;
}

void DicomViewer::showUniformityMap(UniformityMap kind) {
  mapKind = kind;
  if (!shownImage)
    return;
  overlay.show(imageViewer->GetRenderer(), uniformity, kind);
  if (displayed)
    renderOnThisThread(imageViewer->GetRenderWindow());
}

void DicomViewer::applyWindowLevel(const StoredPixels& pixels, const TurnedView& view, bool monochrome1) {
  if (!pixels.data())
    return;
  // The window spans the stored values: the padding of the turn is no image. The range taken
  // while reading serves when the frame shows every stored sample.
  double range[2];
  const double* read = pixels.valueRange();
  if (read && std::int64_t(view.storedWidth) * view.storedHeight == std::int64_t(pixels.columns()) * pixels.rows())
    std::copy(read, read + 2, range);
  else
    storedRange(view, range);
  // Every image gets a window of its own, 8-bit and float ones included. The window's bounds
  // are taken as whole values for integer samples: two steps wide at least, a flat field lies
  // strictly inside and shows mid-grey.
  const double window = std::max(range[1] - range[0], 2.0);
  const double level = (range[0] + range[1]) / 2;
  imageViewer->SetColorLevel(level);
  // A negative window shows MONOCHROME1's stored values darkest-high, around the same level: no
  // inverted copy of the image, and the grey of a flat field is the grey of its MONOCHROME2 twin.
  imageViewer->SetColorWindow(monochrome1 ? -window : window);
}
