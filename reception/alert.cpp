/*
 * Writes the French text of the two quality-control alerts and works out which checks are overdue.
 * missingChecks reduces the history to the last dated image of each unit and detector, then keeps
 * those older than the period; a result gets its text from missingCheckAlert and its identity from
 * missingCheckKey. Both alert builders share the helpers that name the unit and fill empty fields.
 * Nothing is kept between calls: the caller supplies the current time and the period.
 */
#include "alert.h"

#include "header_text.h"

#include <QDateTime>

#include <cmath>
#include <map>

namespace {

std::string orNone(const std::string& value) { return value.empty() ? "(non renseigné)" : value; }

// An empty manufacturer with model "X" gives "X, n° de série ..."; with both empty the unit is
// called "appareil".
std::string unitText(const std::string& manufacturer, const std::string& model, const std::string& serial) {
  std::string unit = manufacturer;
  if (!model.empty())
    unit += (unit.empty() ? "" : " ") + model;
  return (unit.empty() ? std::string("appareil") : unit) + ", n° de série " + orNone(serial);
}

std::string identity(const std::string& site, const std::string& unit, const std::string& detector) {
  return "Site : " + orNone(site) + "\nAppareil : " + unit + "\nPlaque ou détecteur : " + orNone(detector) + "\n";
}

}  // namespace

std::string shownDate(const std::string& iso) {
  const QDateTime date = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString() : iso;
}

Alert failingImageAlert(const ImageRecord& image, const std::vector<std::string>& failures) {
  Alert alert;
  const std::string unit = unitText(image.manufacturer, image.model, image.serialNumber);
  alert.subject = "Falvane : contrôle qualité en échec - " + orNone(image.institution) + ", " + unit +
                  ", plaque ou détecteur " + orNone(image.detectorId);
  alert.body = "Une image de contrôle qualité reçue ne passe pas.\n\n" +
               identity(image.institution, unit, image.detectorId) + "Date de l'image : " +
               orNone(shownDate(image.acquired)) + "\nFichier : " + image.path + "\nUID : " + image.sopInstanceUid +
               "\n\nCe qui ne passe pas :\n";
  for (const std::string& failure : failures)
    alert.body += "- " + failure + "\n";
  return alert;
}

std::vector<MissingCheck> missingChecks(const std::vector<ImageRecord>& images, double now, double periodDays) {
  // The last image of each unit and plate or detector, in the order they first appear.
  std::vector<std::string> order;
  // Points into `images`, which must stay unchanged while the map is used.
  std::map<std::string, const ImageRecord*> last;
  for (const ImageRecord& image : images) {
    if (image.acquired.empty())
      continue;
    // The line breaks keep the fields apart: without them "AB" then "C" and "A" then "BC" would
    // make one key. The site is left out, so a unit that changes site is still followed as one.
    const std::string key = image.manufacturer + '\n' + image.model + '\n' + image.serialNumber + '\n' + image.detectorId;
    const auto found = last.find(key);
    if (found == last.end())
      order.push_back(key);
    // ISO 8601 texts of one format sort by time, so comparing them as text finds the latest; on
    // equal dates the first one stays.
    if (found == last.end() || found->second->acquired < image.acquired)
      last[key] = &image;
  }
  std::vector<MissingCheck> missing;
  const double period = periodDays * 86400.0;
  for (const std::string& key : order) {
    const ImageRecord& image = *last[key];
    const QDateTime acquired = QDateTime::fromString(QString::fromStdString(image.acquired), Qt::ISODate);
    if (!acquired.isValid())
      continue;
    const double since = now - static_cast<double>(acquired.toSecsSinceEpoch());
    if (since <= period)
      continue;
    // With a 7-day period and an image 15 days old, floor(15 / 7) gives period 2; the test above
    // keeps it from being 0.
    missing.push_back({image.institution, image.manufacturer, image.model, image.serialNumber, image.detectorId,
                       image.acquired, since / 86400.0, static_cast<long long>(std::floor(since / period))});
  }
  return missing;
}

// The count of elapsed periods is part of the key, so a check still missing one period later gets
// a new key.
std::string missingCheckKey(const MissingCheck& check) {
  std::string key = check.manufacturer + '\t' + check.model + '\t' + check.serialNumber + '\t' + check.detectorId +
                    '\t' + check.lastAcquired + '\t' + std::to_string(check.period);
  for (char& c : key)
    if (c == '\n' || c == '\r')
      c = ' ';
  return key;
}

Alert missingCheckAlert(const MissingCheck& check, double periodDays) {
  Alert alert;
  const std::string unit = unitText(check.manufacturer, check.model, check.serialNumber);
  alert.subject = "Falvane : contrôle hebdomadaire manquant - " + orNone(check.site) + ", " + unit +
                  ", plaque ou détecteur " + orNone(check.detectorId);
  // The age is cut to whole days: 15.9 days reads as 15.
  alert.body = "Aucune image de contrôle qualité n'a été reçue depuis plus de " + frenchNumber(periodDays, 0) +
               " jours.\n\n" + identity(check.site, unit, check.detectorId) + "Dernière image : " +
               shownDate(check.lastAcquired) + ", il y a " + frenchNumber(std::floor(check.daysSince), 0) +
               " jours\nPériodicité : " + frenchNumber(periodDays, 0) + " jours\n\nCe qui manque :\n- contrôle hebdomadaire manquant\n";
  return alert;
}
