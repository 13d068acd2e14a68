#include "dicom_viewer.h"

#include "dicom_file.h"
#include "roi_files.h"

#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkGDCMImageReader2.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageActor.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkImageViewer2.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkUnsignedShortArray.h>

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

QuarterTurn chooseQuarterTurn(const std::string& po, const std::string& il, const std::string& l,
                              float rows, float columns) {
  if (po == "P\\L" || po == "P\\FL")
    return il == "R" && l.empty() ? QuarterTurn::Clockwise : QuarterTurn::None;
  if (po == "A\\R" || po == "A\\FR") {
    if (il != "L" || l.empty())
      return QuarterTurn::CounterClockwise;
    return l == "L" ? QuarterTurn::Clockwise : QuarterTurn::None;
  }
  if (il == "L" && l.empty())
    return rows > columns ? QuarterTurn::CounterClockwise : QuarterTurn::None;
  return QuarterTurn::CounterClockwise;
}

DicomViewer::DicomViewer() {
  reader = vtkSmartPointer<vtkGDCMImageReader2>::New();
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

bool DicomViewer::isDisplayed(const std::string& path) const {
  const char* name = reader->GetFileName();
  return displayed && name && path == name;
}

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

namespace {

// Keeps an error observer on the reader for the length of one load.
class ObservedReader {
public:
  ObservedReader(vtkObject* reader, ErrorObserver* observer) : reader(reader), observer(observer) {
    reader->AddObserver(vtkCommand::ErrorEvent, observer, 0);
  }
  ~ObservedReader() { reader->RemoveObserver(observer); }

private:
  vtkObject* reader;
  ErrorObserver* observer;
};

}  // namespace

void DicomViewer::loadImage(DicomFile* file) { readAndMeasure(file, true); }

void DicomViewer::measureImage(DicomFile* file) { readAndMeasure(file, false); }

void DicomViewer::readAndMeasure(DicomFile* file, bool forDisplay) {
  const std::string path = file->getPath();
  // Only a sound file reaches the reader: its decoders trust the header.
  const std::string defect = file->getImageDefect();
  if (!defect.empty())
    throw std::string("Impossible de lire le fichier ") + path + " : " + defect;
  // The check above has read what the reader's CanReadFile would read the whole file again for.
  vtkNew<ErrorObserver> observer;
  const ObservedReader observed(reader, observer);
  {
    reader->SetFileName(path.c_str());
    reader->Update();
    // A decoder that gave up leaves no image to show or measure.
    vtkImageData* read = reader->GetOutput();
    if (observer->hasError || !read || read->GetNumberOfPoints() == 0 || !read->GetScalarPointer())
      throw std::string("Impossible de lire le fichier ") + path;
    imageViewer->SetInputConnection(reader->GetOutputPort(0));
    imageViewer->SetInputData(reader->GetOutput());
    imageViewer->UpdateDisplayExtent();
    orientImage(file, imageViewer);
    fitImageActor(imageViewer);
    buildRois(imageViewer->GetInput(), imageViewer->GetRenderer(), file);
    for (Roi& roi : rois) {
      roi.computeStatistics();
      roi.buildOverlay();
    }
    if (forDisplay)
      applyWindowLevel(file, imageViewer);
  }
  if (observer->hasError)
    throw std::string("Impossible de lire le fichier ") + path;
}

namespace {

// The three orientation texts of a file, whitespace removed.
struct Orientation {
  std::string patient;
  std::string laterality;
  std::string imageLaterality;
};

Orientation orientationOf(DicomFile* file) {
  Orientation o{file->getPatientOrientation(), file->getLaterality(), file->getImageLaterality()};
  removeSpaces(o.patient);
  removeSpaces(o.laterality);
  removeSpaces(o.imageLaterality);
  return o;
}

void addQuarterTurn(vtkTransform* transform, QuarterTurn turn, const double bounds[6]) {
  const double xmax = bounds[1], ymin = bounds[2], ymax = bounds[3];
  switch (turn) {
    case QuarterTurn::CounterClockwise:
      transform->RotateWXYZ(-90, 0, 0, 1);
      transform->Translate(-ymax, -ymin, 0);
      break;
    case QuarterTurn::Clockwise:
      transform->RotateWXYZ(90, 0, 0, 1);
      transform->Translate(ymin, -(xmax + ymin), 0);
      break;
    case QuarterTurn::None:
      break;
  }
}

// Output sample (p, q) comes from input sample (p, q), (q, d1 - 1 - p) or (d0 - 1 - q, p); the
// output was zero-filled, and only the samples that have a source are written.
template <typename T>
void moveSamples(const T* in, T* out, int d0, int d1, int width, int height, QuarterTurn turn) {
  const auto at = [](int x, int y, int w) { return static_cast<vtkIdType>(y) * w + x; };
  if (turn == QuarterTurn::None) {
    for (int q = 0; q < std::min(height, d1); ++q)
      std::copy(in + at(0, q, d0), in + at(std::min(width, d0), q, d0), out + at(0, q, width));
    return;
  }
  // A quarter turn reads the input across its rows. Each tile is first copied, row by row, into
  // a small buffer, then written row by row from it: neither side walks down a column of the
  // image, whose rows may be a power of two apart and evict each other from the cache.
  constexpr int kTile = 64;
  T tile[kTile * kTile];
  const int pEnd = std::min(width, d1);
  const int qEnd = std::min(height, d0);
  for (int q0 = 0; q0 < qEnd; q0 += kTile)
    for (int p0 = 0; p0 < pEnd; p0 += kTile) {
      const int q1 = std::min(q0 + kTile, qEnd), p1 = std::min(p0 + kTile, pEnd);
      for (int p = p0; p < p1; ++p) {
        T* buffered = tile + (p - p0) * kTile;
        if (turn == QuarterTurn::CounterClockwise) {
          const T* source = in + at(q0, d1 - 1 - p, d0);
          std::copy(source, source + (q1 - q0), buffered);
        } else {
          const T* source = in + at(d0 - 1 - q0, p, d0);
          for (int q = q0; q < q1; ++q)
            buffered[q - q0] = *(source - (q - q0));
        }
      }
      for (int q = q0; q < q1; ++q) {
        T* row = out + at(0, q, width);
        for (int p = p0; p < p1; ++p)
          row[p] = tile[(p - p0) * kTile + (q - q0)];
      }
    }
}

void outputExtent(vtkImageData* input, int extent[6]) {
  int dims[3];
  input->GetDimensions(dims);
  input->GetExtent(extent);
  if (dims[1] > dims[0]) {
    const int portrait[6] = {0, dims[1], 0, dims[0], 0, 0};
    std::copy(portrait, portrait + 6, extent);
  }
}

}  // namespace

vtkSmartPointer<vtkImageData> turnByReslice(vtkImageData* input, QuarterTurn turn) {
  double bounds[6];
  input->GetBounds(bounds);
  vtkNew<vtkTransform> transform;
  addQuarterTurn(transform, turn, bounds);
  vtkNew<vtkImageReslice> reslice;
  reslice->SetInputData(input);
  reslice->SetResliceTransform(transform);
  reslice->SetInterpolationModeToCubic();
  reslice->SetOutputSpacing(input->GetSpacing());
  reslice->SetOutputOrigin(input->GetOrigin());
  int dims[3];
  input->GetDimensions(dims);
  if (dims[1] > dims[0])
    reslice->SetOutputExtent(0, dims[1], 0, dims[0], 0, 0);
  reslice->Update();
  vtkSmartPointer<vtkImageData> output = reslice->GetOutput();
  return output;
}

vtkSmartPointer<vtkImageData> turnBySamples(vtkImageData* input, QuarterTurn turn) {
  const double* spacing = input->GetSpacing();
  const double* origin = input->GetOrigin();
  int inExtent[6];
  input->GetExtent(inExtent);
  if (spacing[0] != spacing[1] || origin[0] != 0 ||
      inExtent[0] != 0 || inExtent[2] != 0 || inExtent[4] != inExtent[5] ||
      input->GetNumberOfScalarComponents() != 1 || !input->GetScalarPointer())
    return nullptr;
  int extent[6];
  outputExtent(input, extent);
  auto output = vtkSmartPointer<vtkImageData>::New();
  output->SetExtent(extent);
  output->SetSpacing(input->GetSpacing());
  output->SetOrigin(input->GetOrigin());
  output->AllocateScalars(input->GetScalarType(), 1);
  int in[3], out[3];
  input->GetDimensions(in);
  output->GetDimensions(out);
  std::memset(output->GetScalarPointer(), 0,
              static_cast<std::size_t>(output->GetNumberOfPoints()) * output->GetScalarSize());
  switch (input->GetScalarType()) {
    vtkTemplateMacro(moveSamples(static_cast<const VTK_TT*>(input->GetScalarPointer()),
                                 static_cast<VTK_TT*>(output->GetScalarPointer()), in[0], in[1],
                                 out[0], out[1], turn));
    default:
      return nullptr;
  }
  return output;
}

void DicomViewer::orientImage(DicomFile* file, vtkImageViewer2* viewer) {
  const Orientation o = orientationOf(file);
  const QuarterTurn turn = chooseQuarterTurn(o.patient, o.imageLaterality, o.laterality,
                                             file->getRows(), file->getColumns());
  vtkImageData* input = viewer->GetInput();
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
  auto* scalars = vtkUnsignedShortArray::SafeDownCast(input->GetPointData()->GetScalars());
  if (!scalars)
    return;
  const unsigned short* range = scalars->GetValueRange();
  const int window = range[1] - range[0];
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
  if (roiOption != "CR et DR")
    return std::string();
  const std::string key = roiOption + (widthCm > 18 && heightCm > 18 ? "(24x30)" : "(18x24)");
  for (const std::string& path : roiFiles)
    if (path.find(key) != std::string::npos)
      return path;
  return std::string();
}

void DicomViewer::buildRois(vtkImageData* image, vtkRenderer* renderer, DicomFile* file) {
  rois.clear();
  if (!image || !renderer)
    return;
  const Orientation o = orientationOf(file);

  const double rows = file->getRows();
  const double cols = file->getColumns();
  const double halfRows = rows * 0.5;
  const double halfCols = cols * 0.5;
  const int halfRowsInt = static_cast<int>(halfRows);
  const int halfColsInt = static_cast<int>(halfCols);
  const double widthCm = file->getWidthMm() / 10.0f;
  const double heightCm = file->getHeightMm() / 10.0f;

  const std::string path = chooseRoiFile(static_cast<int>(widthCm), static_cast<int>(heightCm));
  if (path.empty())
    throw CsvNotFoundException(kNoRoiFileMessage);
  const auto definitions = readRoiCsv(path, ',');

  const bool portrait = heightCm > widthCm;
  const double n = portrait ? rows : cols;
  const double half = portrait ? halfRows : halfCols;
  const int halfInt = portrait ? halfRowsInt : halfColsInt;
  const double m = portrait ? cols : rows;
  rois.reserve(definitions.size());
  for (const auto& row : definitions) {
    auto column = [&row](const char* name) {
      const auto found = row.find(name);
      return found == row.end() ? 0.0 : found->second;
    };
    const double spacing0 = file->getPixelSpacing(0);
    const double spacing1 = file->getPixelSpacing(1);
    const int px = static_cast<int>((column("x") * 10.0) / spacing0);
    const int py = static_cast<int>((column("y") * 10.0) / spacing1);
    const double r = (column("radius") * 10.0) / spacing0;
    const int cx = static_cast<int>(px + half);
    int edge = cx;
    if (cx < halfInt)
      edge = static_cast<int>(cx - r);
    else if (cx > halfInt)
      edge = static_cast<int>(cx + r);
    const bool outside = edge > n || (portrait ? cx < 0 : edge < 0) || py > m || py < 0;
    if (outside)
      continue;
    rois.emplace_back(static_cast<int>(column("ROI")), r, cx, py, image, o.patient, o.laterality,
                      o.imageLaterality);
    rois.back().attachRenderer(renderer);
  }
}
