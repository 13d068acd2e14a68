#pragma once

#include "measurement.h"
#include "quarter_turn.h"
#include "roi.h"
#include "stored_pixels.h"
#include "turned_image.h"
#include "uniformity.h"
#include "uniformity_overlay.h"

#include <vtkCommand.h>
#include <vtkImageViewer2.h>
#include <vtkSmartPointer.h>

#include <iosfwd>
#include <string>
#include <vector>

class DicomFile;
class QVTKOpenGLNativeWidget;
class vtkGenericOpenGLRenderWindow;
class vtkImageData;
class vtkRenderer;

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

// Reads a DICOM image once, measures its ROIs on the stored pixels through the turn, and shows
// the turned image with a circle over each measured disc. Everything but display() and
// rendering works without a display.
class DicomViewer {
public:
  DicomViewer();
  DicomViewer(const DicomViewer&) = delete;
  DicomViewer& operator=(const DicomViewer&) = delete;
  ~DicomViewer();

  void display(DicomFile* file, QVTKOpenGLNativeWidget* widget);
  void loadImage(DicomFile* file);
  // loadImage without what only the display needs (the turned picture, window/level): the same
  // ROIs and statistics, for the export.
  void measureImage(DicomFile* file);
  void orientImage(DicomFile* file, vtkImageViewer2* viewer);
  void fitImageActor(vtkImageViewer2* viewer);
  void applyWindowLevel(DicomFile* file, vtkImageViewer2* viewer);
  void invertMonochrome1(vtkImageViewer2* viewer, double window);
  vtkGenericOpenGLRenderWindow* getBlankRenderWindow();
  bool isDisplayed(const std::string& path) const;

  const std::vector<Roi>& getRois() const { return rois; }
  void addRoiFiles(const std::vector<std::string>& paths);
  void setRoiOption(std::string option);
  std::string chooseRoiFile(int widthCm, int heightCm) const;
  void buildRois(vtkImageData* image, vtkRenderer* renderer, DicomFile* file);

  // Appends the file's block to the export file; false when it cannot be opened or written.
  bool exportStatistics(DicomFile* file, const std::string& fileName) const;
  // The file's block, as exportStatistics appends it.
  void writeStatistics(DicomFile* file, std::ostream& out) const;

  vtkImageViewer2* getImageViewer() const { return imageViewer; }

  // The uniformity analysis of the displayed image, with the settings given here.
  void setUniformitySettings(const UniformitySettings& settings) { uniformitySettings = settings; }
  const UniformityResult& getUniformity() const { return uniformity; }
  // Shows that map over the displayed image, and over the next ones; None hides it.
  void showUniformityMap(UniformityMap kind);
  const UniformityOverlay& getUniformityOverlay() const { return overlay; }

private:
  void readAndMeasure(DicomFile* file, bool forDisplay);

  bool displayed = false;
  std::string shownPath;
  StoredPixels pixels;
  // The picture: the stored pixels wrapped without a copy, drawn turned; and the turned view of
  // them that the ROIs are measured on.
  vtkSmartPointer<vtkImageData> shownImage;
  TurnedView measuredView;
  std::string roiOption;
  std::vector<std::string> roiFiles;
  std::vector<Roi> rois;
  vtkSmartPointer<vtkImageViewer2> imageViewer;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> blankWindow;
  vtkSmartPointer<vtkRenderer> blankRenderer;
  UniformitySettings uniformitySettings;
  UniformityResult uniformity;
  UniformityMap mapKind = UniformityMap::None;
  UniformityOverlay overlay;
};
