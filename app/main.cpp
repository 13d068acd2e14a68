#include "falvane_window.h"
#include "french_catalogue.h"

#include "app_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <clocale>
#include <iostream>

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
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Contrôle de l'homogénéité des détecteurs de mammographie numérique."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption verbose(QStringLiteral("verbose"),
                                   QStringLiteral("Nomme le dossier des ROIs et liste ses fichiers sur la sortie d'erreur."));
  parser.addOption(verbose);
  parser.process(app);
  FalvaneUI window;
  if (parser.isSet(verbose))
    window.listRoiSetsOn(&std::cerr);
  window.show();
  return app.exec();
}
