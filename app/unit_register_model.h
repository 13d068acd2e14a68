#pragma once

#include "history_database.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

// What a periodicity typed so far may become: refused at once (a letter that no word takes, a
// number beyond 366), not yet one (a word half typed, 0) or one.
enum class TypedPeriodicity { Refused, Unfinished, Accepted };
TypedPeriodicity typedPeriodicity(const QString& text);

// The changes of a unit, one line each, in order: "12/01/2027 10:00, marie : nom « A » → « B »".
QStringList unitChangeLines(const std::vector<UnitChange>& changes);

// The department's register of units, plates and detectors as the "Appareils" dialog shows it:
// one row per unit, its site, name, periodicity, service, dark level, detector response,
// tomosynthesis block and plane height edited in place. Each change is
// written through the history, with who made it, and the row read back from it; a value the
// history refuses changes nothing and is said by refused().
class UnitRegisterModel : public QAbstractTableModel {
  Q_OBJECT

public:
  enum Column {
    Site, Name, Manufacturer, Model, SerialNumber, PlateOrDetector, Kind, Periodicity, InService, Nodes, Images,
    LastImage, DarkLevel, Response, BlockThickness, PlaneHeight, ColumnCount
  };

  UnitRegisterModel(HistoryDatabase& history, std::string user, QObject* parent = nullptr);

  // The register read again from the history.
  void reload();
  const UnitEntry& unitAt(int row) const { return entries.at(static_cast<std::size_t>(row)); }
  // The changes of the unit on that row, read from the history.
  QStringList changesOf(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Site and name take any text; the periodicity "hebdomadaire", "mensuelle" or a number of
  // days from 1 to 366; in service "oui" or "non" (or a check state); the dark level a number, or
  // nothing for the settings' offset; the response "lineaire", "logarithmique A B" or "racine A B";
  // the block and the plane a number of mm (decimal comma or point), or nothing for the settings'.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
  // Why the change of a unit was not saved, in French.
  void refused(const QString& reason);

private:
  QString shown(const UnitEntry& unit, int column) const;
  bool unchanged(int row, const std::string& field, const std::string& value) const;
  bool save(int row, const char* field, const std::string& value);

  HistoryDatabase& history;
  std::string by;
  std::vector<UnitEntry> entries;
};
