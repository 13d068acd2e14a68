#include "falvane_window.h"
#include "french_catalogue.h"
#include "french_standard_error.h"

#include "app_version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSurfaceFormat>
#include <QVTKOpenGLNativeWidget.h>

#include <clocale>
#include <iostream>

namespace {

// The command line, read before any display is opened: --help, --version and a usage error are
// answered on a server or over ssh as well. Returns the exit status when the program ends here.
int readCommandLine(int argc, char** argv, bool& verbose) {
  QCoreApplication commandLine(argc, argv);
  installFrenchCatalogue(commandLine);
  QCoreApplication::setApplicationName(QStringLiteral("falvane"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Contrôle qualité des détecteurs de mammographie numérique : homogénéité, artefacts,\n"
      "reproductibilité par rapport à la référence, historique, registre des appareils et rapports.\n"
      "Ouvre la fenêtre de Falvane ; voir aussi falvane-export, falvane-report et falvane-node."));
  // Qt's own help and version options have English texts; these have French ones.
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Affiche cette aide."));
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Affiche la version."));
  const QCommandLineOption listing(QStringLiteral("verbose"),
                                   QStringLiteral("Nomme le dossier des ROIs et liste ses fichiers sur la sortie d'erreur."));
  parser.addOptions({help, version, listing});
  if (!parser.parse(QCoreApplication::arguments())) {
    const FrenchStandardError frenchMessages;
    std::cerr << "falvane : " << parser.errorText().toStdString() << "\nUtilisation : falvane [--verbose]\n";
    return 2;
  }
  if (parser.isSet(help)) {
    std::cout << parser.helpText().toStdString();
    return 0;
  }
  if (parser.isSet(version)) {
    std::cout << "falvane " << kAppVersion << "\n";
    return 0;
  }
  verbose = parser.isSet(listing);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  if (const int status = readCommandLine(argc, argv, verbose); status >= 0)
    return status;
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
  FalvaneUI window;
  if (verbose)
    window.listRoiSetsOn(&std::cerr);
  window.show();
  return app.exec();
}
