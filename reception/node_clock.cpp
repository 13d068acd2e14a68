/*
 * Gives the current moment, read from a file when a path was set and from the system clock
 * otherwise. The file is parsed at each call of now(), which falls back on the system clock when
 * it fails.
 */
#include "node_clock.h"

#include <QFile>

#include <cstdlib>

NodeClock::NodeClock(std::string file) : path(std::move(file)) {}

NodeClock NodeClock::fromEnvironment() {
  const char* file = std::getenv("FALVANE_CLOCK");
  return NodeClock(file ? file : "");
}

QDateTime NodeClock::now(std::string& problem) const {
  problem.clear();
  if (path.empty())
    return QDateTime::currentDateTime();
  QFile file(QFile::decodeName(path.c_str()));
  if (!file.open(QIODevice::ReadOnly)) {
    problem = "horloge " + path + " illisible (" + file.errorString().toStdString() + "), horloge du système utilisée";
    return QDateTime::currentDateTime();
  }
  const QString text = QString::fromUtf8(file.readAll()).trimmed();
  const QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
  if (!moment.isValid()) {
    problem = "horloge " + path + " : « " + text.left(40).toStdString() +
              " » n'est pas une date ISO 8601, horloge du système utilisée";
    return QDateTime::currentDateTime();
  }
  // A time written with "Z" or an offset is brought to the local zone; one without is already
  // local.
  return moment.toLocalTime();
}

QDate localDay(const QDateTime& moment) { return moment.toLocalTime().date(); }
