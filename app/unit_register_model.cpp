/*
 * Feeds the register of units to a table view and writes its edits back to the history. entries is
 * a copy of the history's rows: reload() fills it, and the view reads it through data(), which for
 * some columns gives one text to display and another to edit. An edit goes from setData() to
 * save(), which drops it when unchanged() finds the same value, otherwise sends it to the history
 * and reads that row again. A number the register lacks is held as NaN.
 */
#include "unit_register_model.h"

#include "due_periods.h"
#include "history_dates.h"

#include <QLocale>

#include <cmath>
#include <utility>

namespace {

// The fields of the register as the user reads them.
QString fieldName(const std::string& field) {
  if (field == "periodicite")
    return QStringLiteral("périodicité");
  if (field == "en_service")
    return QStringLiteral("en service");
  if (field == "noeuds")
    return QStringLiteral("nœuds");
  if (field == "reponse")
    return QStringLiteral("réponse du détecteur");
  if (field == "epaisseur_bloc_mm")
    return QStringLiteral("bloc de tomosynthèse (mm)");
  if (field == "plan_mm")
    return QStringLiteral("plan analysé (mm)");
  return QString::fromStdString(field);
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// A number of the register as a French reader reads it; empty when it has none.
QString frenchNumber(double value) {
  return std::isnan(value) ? QString() : QLocale(QLocale::French).toString(value, 'g', 12);
}

// Whether the number typed (decimal comma or point; nothing: none) is the one the register holds.
bool sameNumber(const std::string& typed, double held) {
  if (typed.empty())
    return std::isnan(held);
  QString number = QString::fromStdString(typed);
  number.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = number.toDouble(&ok);
  return ok && value == held;
}

// The periodicity as it is typed again: a word for a week or a month, else its days.
QString editedPeriodicity(int days) {
  // These words must stay ones that periodicityValue() reads back to the same days, or closing an
  // untouched editor would count as a change.
  if (days == kWeekly)
    return QStringLiteral("hebdomadaire");
  if (isCalendarMonth(days))
    return QStringLiteral("mensuelle");
  return QString::number(days);
}

}  // namespace

// A text that periodicityValue() reads is accepted before it can be taken for a beginning. Case
// and outer spaces do not count. "men" begins "mensuelle" and is unfinished; "mx" begins no word
// and is refused.
TypedPeriodicity typedPeriodicity(const QString& typed) {
  const QString text = typed.trimmed().toLower();
  if (periodicityValue(text.toStdString()))
    return TypedPeriodicity::Accepted;
  if (text.isEmpty())
    return TypedPeriodicity::Unfinished;
  bool isNumber = false;
  const long long days = text.toLongLong(&isNumber);
  // Only numbers that periodicityValue() did not take get here. One too long for long long fails
  // the conversion, matches no word below and is refused too.
  if (isNumber)
    return days >= 0 && days <= 366 ? TypedPeriodicity::Unfinished : TypedPeriodicity::Refused;
  for (const char* word : {"hebdomadaire", "semaine", "mensuelle", "mois", "quotidienne", "jour"})
    if (QLatin1String(word).startsWith(text))
      return TypedPeriodicity::Unfinished;
  return TypedPeriodicity::Refused;
}

QStringList unitChangeLines(const std::vector<UnitChange>& changes) {
  QStringList lines;
  for (const UnitChange& change : changes)
    lines << text(frenchLocalTime(change.changedAt)) + QStringLiteral(", ") + text(change.changedBy) +
                 QStringLiteral(" : ") + fieldName(change.field) + QStringLiteral(" « ") + text(change.oldValue) +
                 QStringLiteral(" » → « ") + text(change.newValue) + QStringLiteral(" »");
  return lines;
}

UnitRegisterModel::UnitRegisterModel(HistoryDatabase& database, std::string user, QObject* parent)
    : QAbstractTableModel(parent), history(database), by(std::move(user)) {
  reload();
}

// The reset makes the view drop the indexes it held, so a row number kept from before may name
// another unit. The message needs both an error and an empty list.
void UnitRegisterModel::reload() {
  beginResetModel();
  entries = history.units();
  endResetModel();
  if (!history.error().empty() && entries.empty())
    emit refused(QStringLiteral("Le registre n'a pas pu être lu : ") + text(history.error()));
}

// The range test lets a caller pass -1 for no row: unitAt() uses at(), which throws outside the
// list. Nothing is cached, so an edit just saved is included.
QStringList UnitRegisterModel::changesOf(int row) {
  if (row < 0 || row >= rowCount())
    return {};
  return unitChangeLines(history.unitChanges(unitAt(row).id));
}

int UnitRegisterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries.size());
}

int UnitRegisterModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString UnitRegisterModel::shown(const UnitEntry& unit, int column) const {
  switch (column) {
  case Site: return text(unit.site);
  case Name: return text(unit.name);
  case Manufacturer: return text(unit.manufacturer);
  case Model: return text(unit.model);
  case SerialNumber: return text(unit.serialNumber);
  case PlateOrDetector: return text(unit.detectorId);
  case Kind: return text(unit.kind);
  case Periodicity: return text(periodicityText(unit.periodicity));
  case InService: return unit.inService ? QStringLiteral("oui") : QStringLiteral("non");
  case Nodes: {
    QStringList nodes;
    for (const std::string& node : unit.nodes)
      nodes << text(node);
    return nodes.join(QStringLiteral(", "));
  }
  case Images: return QString::number(unit.images);
  case LastImage: return unit.lastAcquired.empty() ? QStringLiteral("—") : text(frenchDateTime(unit.lastAcquired));
  // The settings' offset when the register gives none, a linear response when it names none.
  case DarkLevel: return std::isnan(unit.darkLevel) ? QStringLiteral("réglages") : frenchNumber(unit.darkLevel);
  case Response: return unit.response.empty() ? QStringLiteral("lineaire") : text(unit.response);
  // The settings' block; the plane the settings', or half the unit's own block.
  case BlockThickness:
    return std::isnan(unit.blockThicknessMm) ? QStringLiteral("réglages") : frenchNumber(unit.blockThicknessMm);
  case PlaneHeight:
    // With a plane of 25 the cell reads "25"; with no plane but a block of 40 it names half the
    // block, without working out the 20 mm; with neither it names the settings.
    return !std::isnan(unit.planeMm)            ? frenchNumber(unit.planeMm)
           : std::isnan(unit.blockThicknessMm) ? QStringLiteral("réglages")
                                                : QStringLiteral("moitié du bloc");
  default: return QString();
  }
}

QVariant UnitRegisterModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return QVariant();
  const UnitEntry& unit = unitAt(index.row());
  if (role == Qt::DisplayRole)
    return shown(unit, index.column());
  // The editor opens on text that can be typed back. A missing offset shows "réglages" but is
  // edited as an empty text, which unchanged() matches to NaN, so closing the editor untouched
  // saves nothing.
  if (role == Qt::EditRole)
    switch (index.column()) {
    case Periodicity: return editedPeriodicity(unit.periodicity);
    case DarkLevel: return frenchNumber(unit.darkLevel);
    case BlockThickness: return frenchNumber(unit.blockThicknessMm);
    case PlaneHeight: return frenchNumber(unit.planeMm);
    default: return shown(unit, index.column());
    }
  if (role == Qt::TextAlignmentRole && index.column() == Images)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  return QVariant();
}

QVariant UnitRegisterModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  // In the order of Column, since the section is the index. A column added without its header
  // leaves a null entry here, and so a blank title.
  static const char* const kHeaders[ColumnCount] = {
      "Site", "Nom", "Fabricant", "Modèle", "N° de série", "Plaque ou détecteur", "Type", "Périodicité", "En service",
      "Nœuds", "Images", "Dernière image", "Offset", "Réponse du détecteur",
      "Bloc tomo (mm)", "Plan tomo (mm)"};
  return section >= 0 && section < ColumnCount ? QString::fromUtf8(kHeaders[section]) : QVariant();
}

// The columns made editable here are those setData() handles; one added here alone would open an
// editor whose value is thrown away.
Qt::ItemFlags UnitRegisterModel::flags(const QModelIndex& index) const {
  const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  switch (index.column()) {
  case Site:
  case Name:
  case Periodicity:
  case InService:
  case DarkLevel:
  case Response:
  case BlockThickness:
  case PlaneHeight: return flags | Qt::ItemIsEditable;
  default: return flags;
  }
}

bool UnitRegisterModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::EditRole)
    return false;
  const std::string typed = value.toString().trimmed().toStdString();
  switch (index.column()) {
  case Site: return save(index.row(), "site", typed);
  case Name: return save(index.row(), "nom", typed);
  case Periodicity: return save(index.row(), "periodicite", typed);
  case InService: return save(index.row(), "en_service", typed);
  case DarkLevel: return save(index.row(), "offset", typed);
  case Response: return save(index.row(), "reponse", typed);
  case BlockThickness: return save(index.row(), "epaisseur_bloc_mm", typed);
  case PlaneHeight: return save(index.row(), "plan_mm", typed);
  default: return false;
  }
}

bool UnitRegisterModel::unchanged(int row, const std::string& field, const std::string& value) const {
  const UnitEntry& unit = unitAt(row);
  if (field == "site")
    return value == unit.site;
  if (field == "nom")
    return value == unit.name;
  if (field == "periodicite")
    return periodicityValue(value) == unit.periodicity;
  if (field == "offset")
    return sameNumber(value, unit.darkLevel);
  if (field == "epaisseur_bloc_mm")
    return sameNumber(value, unit.blockThicknessMm);
  if (field == "plan_mm")
    return sameNumber(value, unit.planeMm);
  // An empty response is displayed as "lineaire", so that word must count as no change.
  if (field == "reponse")
    return value == (unit.response.empty() ? std::string("lineaire") : unit.response);
  // Reached for "en_service", and for any field without a test above: a new editable field needs
  // its own.
  return value == (unit.inService ? "oui" : "non");
}

// entries changes only after the history has accepted the value, so a refused edit leaves the old
// one on screen.
bool UnitRegisterModel::save(int row, const char* field, const std::string& value) {
  // An editor closed on the value it opened with records no change.
  if (unchanged(row, field, value))
    return true;
  const long long id = unitAt(row).id;
  if (!history.setUnit(id, field, value, by)) {
    emit refused(QStringLiteral("Modification non enregistrée : ") + text(history.error()));
    return false;
  }
  // The row as the history now holds it.
  if (const std::optional<UnitEntry> saved = history.unit(id))
    entries[static_cast<std::size_t>(row)] = *saved;
  // The whole row is announced because one edit can alter another cell: a block thickness entered
  // where there is no plane turns the plane's "réglages" into "moitié du bloc".
  emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
  return true;
}
