#pragma once

#include "roi.h"
#include "turned_image.h"
#include "uniformity.h"
#include "uniformity_overlay.h"

#include <vtkCommand.h>
#include <vtkImageViewer2.h>
#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class DicomFile;
class QVTKOpenGLNativeWidget;
class StoredPixels;
class vtkGenericOpenGLRenderWindow;
class vtkImageClip;
class vtkImageData;
class vtkLookupTable;
struct Examination;

// Captures the errors and warnings that a VTK algorithm reports.
class ErrorObserver : public vtkCommand {
public:
  static ErrorObserver* New() { return new ErrorObserver; }
  void Execute(vtkObject* caller, unsigned long event, void* callData) override;

  bool hasError = false;
  bool hasWarning = false;
  std::string errorMessage;
  std::string warningMessage;
};

// Draws an examined image: its stored pixels turned (wrapped without a copy), a circle over each
// measured disc, and the uniformity map chosen. It measures nothing: what it draws is handed to
// it by the examination.
class DicomViewer {
public:
  DicomViewer();
  DicomViewer(const DicomViewer&) = delete;
  DicomViewer& operator=(const DicomViewer&) = delete;
  ~DicomViewer();

  // Draws the image in the widget. `pixels` must stay as they are while the picture is shown.
  void display(const DicomFile& file, const StoredPixels& pixels, const Examination& examination,
               QVTKOpenGLNativeWidget* widget);
  // Lets go of the picture, before its pixels are read again or thrown away.
  void release();
  // Another frame of the image shown (a volume's plane), read into pixels of the same size:
  // first let go of the one shown, then show the new one with the same circles, map, window,
  // level and camera. Nothing is measured again.
  void letGoOfFrame();
  void showFrame(const StoredPixels& pixels);
  // The stored pixels drawn (not turned), while an image is shown.
  vtkImageData* shownPicture() const;
  vtkGenericOpenGLRenderWindow* getBlankRenderWindow();
  bool isDisplayed(const std::string& path) const;

  const std::vector<Roi>& getRois() const { return rois; }
  vtkImageViewer2* getImageViewer() const { return imageViewer; }

  // The sample of the turned image (p, q, fractional) under a point of the render window, in
  // VTK's display coordinates (from its bottom left corner); false while no image is shown.
  bool sampleAt(double displayX, double displayY, double& p, double& q) const;
  // The shown image's uniformity, as handed to display().
  const UniformityResult& shownUniformity() const { return uniformity; }

  // Shows that map over the displayed image, and over the next ones; None hides it.
  void showUniformityMap(UniformityMap kind);
  const UniformityOverlay& getUniformityOverlay() const { return overlay; }

private:
  void applyWindowLevel(const StoredPixels& pixels, const TurnedView& view, bool monochrome1);
  void showWindowLevel();

  bool displayed = false;
  std::string shownPath;
  vtkSmartPointer<vtkImageData> shownImage;
  vtkSmartPointer<vtkImageClip> storedPart;
  vtkSmartPointer<vtkLookupTable> invertedGreys;
  std::vector<Roi> rois;
  vtkSmartPointer<vtkImageViewer2> imageViewer;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> blankWindow;
  vtkSmartPointer<vtkRenderer> blankRenderer;
  UniformityResult uniformity;
  UniformityMap mapKind = UniformityMap::None;
  UniformityOverlay overlay;
};
