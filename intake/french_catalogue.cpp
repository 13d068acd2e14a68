/*
 * Installs Qt's own French translations on the application, which owns the translator as its
 * parent; one that fails to load is deleted at once.
 */
#include "french_catalogue.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool installFrenchCatalogue(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_fr"),
                        QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}
