/*
 * Builds the French subject and body of the three alerts: an image that fails, a result that could
 * not be written, and a check that was missed. The functions only compose text from the records
 * given to them; they send and store nothing. Header values and failure texts go through
 * oneLineValue(), directly or by way of orNone(), unitText() or shownDate(), so that the line
 * breaks of a body are those written here.
 */
#include "alert.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

std::string orNone(const std::string& value) { return value.empty() ? "(non renseigné)" : oneLineValue(value); }

// Maker "M", model "X" and serial "12" give "M X, n° de série 12". With all three empty the text
// is still readable: "appareil, n° de série (non renseigné)".
std::string unitText(const std::string& manufacturer, const std::string& model, const std::string& serial) {
  std::string unit = oneLineValue(manufacturer);
  if (!model.empty())
    unit += (unit.empty() ? "" : " ") + oneLineValue(model);
  return (unit.empty() ? std::string("appareil") : unit) + ", n° de série " + orNone(serial);
}

std::string identity(const std::string& site, const std::string& unit, const std::string& detector) {
  return "Site : " + orNone(site) + "\nAppareil : " + unit + "\nPlaque ou détecteur : " + orNone(detector) + "\n";
}

// "hebdomadaire" as the subject and the body name a missed check of that periodicity.
std::string checkKind(int periodicity) {
  // Weekly is tested first; a periodicity that is neither weekly nor a calendar month gets the
  // general word.
  if (periodicity == kWeekly)
    return "hebdomadaire";
  return isCalendarMonth(periodicity) ? "mensuel" : "périodique";
}

}  // namespace

std::string oneLineValue(const std::string& value) {
  // CR LF comes first in the pattern so that the pair becomes one space and not two. The
  // expression is static, so it is built once and reused.
  static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\r\\n\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
  return QString::fromStdString(value).replace(breaks, QStringLiteral(" ")).toStdString();
}

// An empty date stays empty here, which lets orNone() replace it in failingImageAlert().
std::string shownDate(const std::string& iso) {
  const QDateTime date = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString() : oneLineValue(iso);
}

Alert failingImageAlert(const ImageRecord& image, const std::vector<std::string>& failures) {
  Alert alert;
  // Built once so that the subject and the body name the unit in the same words.
  const std::string unit = unitText(image.manufacturer, image.model, image.serialNumber);
  alert.subject = "Falvane : contrôle qualité en échec - " + orNone(image.institution) + ", " + unit +
                  ", plaque ou détecteur " + orNone(image.detectorId);
  alert.body = "Une image de contrôle qualité reçue ne passe pas.\n\n" +
               identity(image.institution, unit, image.detectorId) + "Date de l'image : " +
               orNone(shownDate(image.acquired)) + "\nFichier : " + oneLineValue(image.path) +
               "\nUID : " + oneLineValue(image.sopInstanceUid) + "\n\nCe qui ne passe pas :\n";
  for (const std::string& failure : failures)
    alert.body += "- " + oneLineValue(failure) + "\n";
  return alert;
}

// There is no ImageRecord to draw on here, so the file is identified by its path and UID alone.
Alert unrecordedResultAlert(const std::string& path, const std::string& uid, const std::vector<std::string>& failures) {
  Alert alert;
  alert.subject = "Falvane : résultat non enregistré - " + orNone(uid);
  alert.body = "Le résultat d'une image de contrôle qualité reçue n'a pas pu être enregistré. L'image est gardée et "
               "sera analysée de nouveau au prochain démarrage du nœud.\n\nFichier : " +
               oneLineValue(path) + "\nUID : " + orNone(uid) + "\n\nCe qui n'a pas pu être écrit :\n";
  for (const std::string& failure : failures)
    alert.body += "- " + oneLineValue(failure) + "\n";
  return alert;
}

Alert missedPeriodAlert(const UnitEntry& unit, const DuePeriod& period, const std::string& test) {
  Alert alert;
  // The test's name is joined to the kind here, so the subject and the closing lines of the body
  // agree; without a test the kind stands alone.
  const std::string kind = checkKind(unit.periodicity) + (test.empty() ? std::string() : " de " + test);
  const std::string what = unitText(unit.manufacturer, unit.model, unit.serialNumber);
  alert.subject = "Falvane : contrôle " + kind + " manquant - " + orNone(unit.site) + ", " + what +
                  ", plaque ou détecteur " + orNone(unit.detectorId);
  // The register's name has a line only when the unit has one, whereas an empty site or detector
  // keeps its line and is shown as not filled in.
  alert.body = "Aucune image de contrôle qualité " + (test.empty() ? std::string() : "de " + test + " ") +
               "jugée n'a été reçue pendant la période due.\n\nSite : " +
               orNone(unit.site) + "\nAppareil : " + what +
               (unit.name.empty() ? std::string() : "\nNom dans le registre : " + oneLineValue(unit.name)) +
               "\nPlaque ou détecteur : " + orNone(unit.detectorId) + "\n\nContrôle " + kind + " manquant : " +
               duePeriodText(period, unit.periodicity) + "\nPériodicité : " + periodicityText(unit.periodicity) +
               "\nDernière image : " +
               (unit.lastAcquired.empty() ? std::string("aucune image datée") : shownDate(unit.lastAcquired)) + "\n";
  return alert;
}
