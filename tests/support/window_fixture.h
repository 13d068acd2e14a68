#pragma once

#include "dicom_fixture.h"
#include "scoped_environment.h"

#include <QString>

#include <memory>
#include <string>

class FalvaneUI;

// Runs a main window in a temporary working folder, which holds the "ROIs/" folder and stands
// for the user's data and settings folders too (the history and falvane.ini go there).
class WindowFixture {
public:
  WindowFixture();
  ~WindowFixture();

  // Writes a ROI definition file into ROIs/ (before show() for the window to see it).
  void writeRoiFile(const std::string& name, const std::string& content) const;
  std::string path(const std::string& name) const { return folder + "/" + name; }
  std::string writeImage(const std::string& name, const DicomFixture& image) const;
  // Writes the settings file falvane.ini (before window() for the window to read it).
  void writeSettings(const std::string& content) const;
  FalvaneUI& window();
  void show();

  std::string folder;

private:
  QString previousFolder;
  ScopedEnvironment dataHome;
  ScopedEnvironment configHome;
  std::unique_ptr<FalvaneUI> main;
};

// Sets the default OpenGL format the VTK widget needs, then runs the test object.
#define FALVANE_GUI_TEST_MAIN(TestObject)                                      \
  int main(int argc, char** argv) {                                            \
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat()); \
    QApplication app(argc, argv);                                              \
    TestObject test;                                                           \
    return QTest::qExec(&test, argc, argv);                                    \
  }
