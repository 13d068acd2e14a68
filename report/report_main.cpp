// falvane-report: the PDF report of the results database over a period, without a window.
#include "app_version.h"
#include "export_target.h"
#include "french_catalogue.h"
#include "history_database.h"
#include "history_settings.h"
#include "pdf_report.h"
#include "uniformity_settings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>

#include <iostream>

int main(int argc, char** argv) {
  // Drawing a PDF needs fonts, not a screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("falvane-report"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kAppVersion));
  installFrenchCatalogue(app);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Écrit le rapport PDF de l'historique des mesures de Falvane sur une période (par défaut : tout)."));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Affiche cette aide."));
  const QCommandLineOption history(QStringLiteral("history"),
                                   QStringLiteral("L'historique (par défaut ~/.local/share/falvane/historique.sqlite)."),
                                   QStringLiteral("FICHIER"));
  const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("Premier jour, AAAA-MM-JJ."), QStringLiteral("DATE"));
  const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Dernier jour, AAAA-MM-JJ."), QStringLiteral("DATE"));
  const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                  QStringLiteral("Le fichier PDF à écrire."), QStringLiteral("RAPPORT.pdf"));
  parser.addOptions({help, history, from, to, output});
  parser.addVersionOption();
  if (!parser.parse(QCoreApplication::arguments()) || (!parser.isSet(help) && !parser.isSet(output))) {
    std::cerr << "falvane-report : " << parser.errorText().toStdString() << "\n"
              << "Utilisation : falvane-report [--history FICHIER] [--from DATE] [--to DATE] -o RAPPORT.pdf\n";
    return 2;
  }
  if (parser.isSet(help)) {
    std::cout << parser.helpText().toStdString();
    return 0;
  }
  if (parser.isSet(QStringLiteral("version")))
    parser.showVersion();

  std::vector<std::string> problems;
  const HistorySettings settings = readHistorySettings(uniformitySettingsPath(), problems);
  for (const std::string& problem : problems)
    std::cerr << "falvane-report : " << problem << ", valeur par défaut gardée\n";
  HistoryDatabase database;
  const std::string path = parser.isSet(history)          ? QFile::encodeName(parser.value(history)).toStdString()
                           : !settings.database.empty() ? settings.database
                                                        : HistoryDatabase::defaultPath();
  if (!database.open(path)) {
    std::cerr << "falvane-report : historique inutilisable : " << database.error() << "\n";
    return 2;
  }
  ReportRequest request;
  request.from = parser.value(from).toStdString();
  request.to = parser.value(to).toStdString();
  request.tolerancePct = settings.tolerancePct;
  request.version = kAppVersion;
  request.uniformity = readUniformitySettings(uniformitySettingsPath(), problems);
  request.zones = readExclusionZones(uniformitySettingsPath(), problems);
  std::string problem;
  const std::string report = QFile::encodeName(parser.value(output)).toStdString();
  // An interrupted run leaves the previous report, and no temporary file beside it.
  removeTemporariesOnInterrupt();
  if (!writePdfReport(database, request, report, problem)) {
    std::cerr << "falvane-report : impossible d'écrire " << report << " : " << problem << "\n";
    return 2;
  }
  return 0;
}
