#pragma once

#include "roi.h"

#include <vtkCommand.h>
#include <vtkImageViewer2.h>
#include <vtkSmartPointer.h>

#include <iosfwd>
#include <string>
#include <vector>

class DicomFile;
class QVTKOpenGLNativeWidget;
class vtkGDCMImageReader2;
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

enum class QuarterTurn { None, CounterClockwise, Clockwise };

// The quarter turn that brings an image into the orientation of the ROI definitions, from its
// patient orientation, image laterality and laterality (whitespace already removed).
QuarterTurn chooseQuarterTurn(const std::string& patientOrientation,
                              const std::string& imageLaterality, const std::string& laterality,
                              float rows, float columns);

// The image turned by VTK's cubic reslice, as the viewer measures it: a portrait input gives
// an output rows + 1 samples wide and columns + 1 high, samples outside the input being 0.
vtkSmartPointer<vtkImageData> turnByReslice(vtkImageData* input, QuarterTurn turn);
// The same image made by moving the samples, for an input whose two spacings are equal and whose
// first origin coordinate is zero: every output sample then lands on an input sample. Null for
// any other input.
vtkSmartPointer<vtkImageData> turnBySamples(vtkImageData* input, QuarterTurn turn);

// Reads a DICOM image into a VTK pipeline, turns it, places and measures its ROIs and shows it.
// Everything but display() and rendering works without a display.
class DicomViewer {
public:
  DicomViewer();
  DicomViewer(const DicomViewer&) = delete;
  DicomViewer& operator=(const DicomViewer&) = delete;
  ~DicomViewer();

  void display(DicomFile* file, QVTKOpenGLNativeWidget* widget);
  void loadImage(DicomFile* file);
  // loadImage without what only the display needs (window/level and the MONOCHROME1 inverted
  // copy): the same ROIs and statistics, for the export.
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

private:
  void readAndMeasure(DicomFile* file, bool forDisplay);

  bool displayed = false;
  std::string roiOption;
  std::vector<std::string> roiFiles;
  std::vector<Roi> rois;
  vtkSmartPointer<vtkGDCMImageReader2> reader;
  vtkSmartPointer<vtkImageViewer2> imageViewer;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> blankWindow;
  vtkSmartPointer<vtkRenderer> blankRenderer;
};
