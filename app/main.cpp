#include "falvane_window.h"
#include "french_catalogue.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <clocale>

int main(int argc, char** argv) {
  // The VTK widget needs its OpenGL format before the application exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  // The desktop matches the window with its launcher (icon, name in the task bar).
  QGuiApplication::setDesktopFileName(QStringLiteral("falvane"));
  // The application takes the user's locale; numbers read by the libraries keep "." as their
  // decimal point.
  std::setlocale(LC_NUMERIC, "C");
  installFrenchCatalogue(app);
  FalvaneUI window;
  window.show();
  return app.exec();
}
