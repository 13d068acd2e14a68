/*
 * Builds one made-up image record from its index and the size of the set, with no random draw or
 * shared state, so the same pair gives the same record in whatever order they are made.
 */
#pragma once

#include "history_database.h"

#include <QDate>
#include <QDateTime>

#include <string>

// A department's year: four units of two plates each, both size classes, images spread evenly
// over the year, each with six circles and a uniformity analysis.
inline ImageRecord yearImage(int index, int count) {
  ImageRecord image;
  const int unit = index % 4;
  // The plate changes every 4 images and the size class every 8, so the pattern repeats after 16:
  // index 13 is unit 1, plate 1, 24x30.
  const int plate = (index / 4) % 2;
  image.sopInstanceUid = "1.2.826.0.1.3680043.9." + std::to_string(index);
  image.institution = unit < 2 ? "CHU Nord" : "Clinique Sainte-Thérèse";
  image.manufacturer = "Acme";
  image.model = "CR 3000";
  image.serialNumber = "SN" + std::to_string(unit);
  image.detectorId = "PL" + std::to_string(plate);
  // The count must not be zero. UTC has no clock changes, and left(19) drops its final "Z".
  const qint64 seconds = static_cast<qint64>(365.0 * 86400.0 * index / count);
  image.acquired = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC).addSecs(seconds).toString(Qt::ISODate).left(19).toStdString();
  image.kvp = 28;
  image.mas = 50 + index % 7;
  image.anode = "MOLYBDENUM";
  image.filter = "MOLYBDENUM";
  image.columns = 2400;
  image.rows = 3000;
  image.sizeClass = (index / 8) % 2 ? "24x30" : "18x24";
  image.path = "/images/" + std::to_string(index) + ".dcm";
  image.sha256 = std::string(64, 'a');
  const double mean = 1000.0 + index % 13;
  for (int label = 1; label <= 6; ++label)
    image.circles.push_back({label, mean + label, 10.0, (mean + label) / 10.0});
  image.uniformity = ImageRecord::Uniformity{mean, 100.0, 4.0, 6.0, 0, "Conforme", "", "", "", "", 1, {}};
  return image;
}
