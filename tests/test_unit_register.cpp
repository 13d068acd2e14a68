// The register of units as the "Appareils" dialog shows and edits it, through its model alone:
// no widget, no display.
#include "dicom_fixture.h"
#include "history_database.h"
#include "unit_register_model.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Drives the editable table of units over a real database file, made afresh for each test with
// three images of two units. Edits go in through the model's setData, as from a view, and are
// checked in three places: the signals sent, the text displayed and the history of changes, often
// read through a second connection to the same file. Rows are looked up by serial number, so no
// test relies on their order. The rules for a typed periodicity and the wording of the change
// lines are tested as plain functions. The declaration below lets the typed state be a test
// column.
Q_DECLARE_METATYPE(TypedPeriodicity)

namespace {

// Five strings in a row: swapping two still compiles. Manufacturer, model and kind are fixed, so
// the units differ by serial number, plate and site alone.
ImageRecord unitImage(const std::string& uid, const std::string& serial, const std::string& plate,
                      const std::string& site, const std::string& acquired) {
  ImageRecord image;
  image.sopInstanceUid = uid;
  image.institution = site;
  image.manufacturer = "Acme";
  image.model = "Mammo 3";
  image.serialNumber = serial;
  image.detectorId = plate;
  image.acquired = acquired;
  image.sizeClass = "18x24";
  image.kind = "CR";
  // Derived from the identifier, so images with different identifiers get different paths.
  image.path = "/images/" + uid + ".dcm";
  image.circles = {{1, 1000.0, 10.0, 100.0}};
  return image;
}

// "2026-12-08T09:00:00" as a French reader writes it.
QString frenchDay(const char* acquired) {
  // The text has no time zone, so it is read as local time and written back without a shift:
  // 2026-12-08T09:00:00 gives 08/12/2026 09:00.
  return QDateTime::fromString(QString::fromLatin1(acquired), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

}  // namespace

// Qt Test calls init before and cleanup after every test and every row of a data table, so an edit
// made in one row is gone in the next.
class TestUnitRegister : public QObject {
  Q_OBJECT

private slots:
  void init();
  void cleanup();
  void typedPeriodicities_data();
  void typedPeriodicities();
  void rowsShowTheRegister();
  void onlyTheUsersFieldsAreEditable();
  void editsAreSavedWithWhoAndWhen_data();
  void editsAreSavedWithWhoAndWhen();
  void refusedValuesChangeNothing_data();
  void refusedValuesChangeNothing();
  void anUnchangedValueRecordsNothing();
  void changesReadAsLines();

private:
  // Gives the model's row for a serial number, or -1 when there is none.
  int rowOf(const UnitRegisterModel& model, const std::string& serial) const;

  std::string folder;
  // Kept as a member so that tests can open a second connection to the same file.
  std::string location;
  // Held by pointer so that cleanup can destroy it before the folder is deleted.
  std::unique_ptr<HistoryDatabase> history;
};

void TestUnitRegister::init() {
  folder = makeTempFolder();
  // The space and the accents in the path check that the database opens under a name that is not
  // plain ASCII.
  location = folder + "/données été/historique.sqlite";
  history = std::make_unique<HistoryDatabase>();
  QVERIFY2(history->open(location), history->error().c_str());
  // Units are not entered by hand: recording images creates them. The two SN42 images share one
  // unit, so the three records give two rows.
  QVERIFY(history->record(unitImage("1.1", "SN42", "PL01", "Hôpital Nord", "2026-12-01T09:00:00")));
  QVERIFY(history->record(unitImage("1.2", "SN42", "PL01", "Hôpital Nord", "2026-12-08T09:00:00")));
  QVERIFY(history->record(unitImage("2.1", "SN77", "PL09", "Clinique Sud", "2026-11-20T14:30:00")));
}

void TestUnitRegister::cleanup() {
  // The database goes first: some platforms, Windows among them, refuse to delete a file that is
  // still open.
  history.reset();
  QDir(QString::fromStdString(folder)).removeRecursively();
}

int TestUnitRegister::rowOf(const UnitRegisterModel& model, const std::string& serial) const {
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.unitAt(row).serialNumber == serial)
      return row;
  return -1;
}

// Three answers, as an editor needs while the user types: good as it stands, could still become
// good, or can no longer become good.
void TestUnitRegister::typedPeriodicities_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<TypedPeriodicity>("expected");
  QTest::newRow("a week") << "hebdomadaire" << TypedPeriodicity::Accepted;
  // Capitals and outer spaces are ignored.
  QTest::newRow("a week, capitals and spaces") << " Hebdomadaire " << TypedPeriodicity::Accepted;
  // The beginning of a known word is unfinished rather than refused, otherwise the word could not
  // be typed letter by letter.
  QTest::newRow("a week half typed") << "hebdo" << TypedPeriodicity::Unfinished;
  QTest::newRow("a month") << "mensuelle" << TypedPeriodicity::Accepted;
  QTest::newRow("a month half typed") << "men" << TypedPeriodicity::Unfinished;
  QTest::newRow("nothing yet") << "" << TypedPeriodicity::Unfinished;
  // Unfinished only while typing: as a final value, 0 is refused by the model.
  QTest::newRow("zero, before a digit") << "0" << TypedPeriodicity::Unfinished;
  QTest::newRow("one day") << "1" << TypedPeriodicity::Accepted;
  QTest::newRow("a fortnight") << "14" << TypedPeriodicity::Accepted;
  // 366 is the highest number of days accepted; 367 below is the first one refused.
  QTest::newRow("a leap year") << "366" << TypedPeriodicity::Accepted;
  QTest::newRow("beyond a year") << "367" << TypedPeriodicity::Refused;
  QTest::newRow("far beyond") << "10000" << TypedPeriodicity::Refused;
  QTest::newRow("negative") << "-3" << TypedPeriodicity::Refused;
  QTest::newRow("a number and a letter") << "12a" << TypedPeriodicity::Refused;
  // It begins neither "hebdomadaire" nor "mensuelle", so more letters cannot save it.
  QTest::newRow("no such word") << "annuelle" << TypedPeriodicity::Refused;
  // Only whole days are accepted, unlike the dark level and the thicknesses, which take a decimal
  // comma.
  QTest::newRow("a decimal comma") << "7,5" << TypedPeriodicity::Refused;
}

void TestUnitRegister::typedPeriodicities() {
  QFETCH(QString, typed);
  QFETCH(TypedPeriodicity, expected);
  QCOMPARE(typedPeriodicity(typed), expected);
}

void TestUnitRegister::rowsShowTheRegister() {
  // The name given here is the one recorded as the author of each change made through this model.
  UnitRegisterModel model(*history, "claire");
  QCOMPARE(model.rowCount(), 2);
  QCOMPARE(model.columnCount(), 16);
  QStringList headers;
  for (int column = 0; column < model.columnCount(); ++column)
    headers << model.headerData(column, Qt::Horizontal).toString();
  // The titles are compared in order, so moving a column breaks this test and the texts below.
  QCOMPARE(headers, (QStringList{"Site", "Nom", "Fabricant", "Modèle", "N° de série", "Plaque ou détecteur", "Type",
                                 "Périodicité", "En service", "Nœuds", "Images", "Dernière image", "Offset",
                                 "Réponse du détecteur", "Bloc tomo (mm)", "Plan tomo (mm)"}));
  const int north = rowOf(model, "SN42");
  // Checked before use, because -1 would give invalid indexes and a list of empty texts that
  // explains nothing.
  QVERIFY(north >= 0);
  QStringList texts;
  for (int column = 0; column < model.columnCount(); ++column)
    texts << model.index(north, column).data().toString();
  // A new unit: no name, weekly, in service, received by no node; two images, the last on the 8th.
  QCOMPARE(texts, (QStringList{"Hôpital Nord", "", "Acme", "Mammo 3", "SN42", "PL01", "CR", "hebdomadaire", "oui", "",
                               "2", frenchDay("2026-12-08T09:00:00"), "réglages", "lineaire", "réglages",
                               "réglages"}));
  const int south = rowOf(model, "SN77");
  // One image against two for the other unit, so the count is kept per unit and not for the whole
  // register.
  QCOMPARE(model.index(south, UnitRegisterModel::Images).data().toString(), QStringLiteral("1"));
  QCOMPARE(model.index(south, UnitRegisterModel::LastImage).data().toString(), frenchDay("2026-11-20T14:30:00"));
  QCOMPARE(model.index(south, UnitRegisterModel::Site).data().toString(), QStringLiteral("Clinique Sud"));
}

void TestUnitRegister::onlyTheUsersFieldsAreEditable() {
  UnitRegisterModel model(*history, "claire");
  // Gathers the columns by their flag and compares the whole list, so a column that becomes
  // editable by mistake fails as surely as one that no longer is.
  QList<int> editable;
  for (int column = 0; column < model.columnCount(); ++column)
    if (model.flags(model.index(0, column)) & Qt::ItemIsEditable)
      editable << column;
  QCOMPARE(editable, (QList<int>{UnitRegisterModel::Site, UnitRegisterModel::Name, UnitRegisterModel::Periodicity,
                                 UnitRegisterModel::InService, UnitRegisterModel::DarkLevel, UnitRegisterModel::Response,
                                 UnitRegisterModel::BlockThickness, UnitRegisterModel::PlaneHeight}));
  // A column that is not the user's is refused, and nothing is written.
  QVERIFY(!model.setData(model.index(0, UnitRegisterModel::SerialNumber), QStringLiteral("SN99")));
  QVERIFY(history->unitChanges(model.unitAt(0).id).empty());
}

// Each row gives what is typed, then what is stored before and after, then what is displayed. The
// last two differ for numbers: a decimal point in the database, a comma on screen.
void TestUnitRegister::editsAreSavedWithWhoAndWhen_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("oldValue");
  QTest::addColumn<QString>("newValue");
  QTest::addColumn<QString>("shown");
  // The outer spaces are dropped and the inner ones kept.
  QTest::newRow("a name with accents") << int(UnitRegisterModel::Name) << "  Salle d'été n° 2 " << "nom" << ""
                                       << "Salle d'été n° 2" << "Salle d'été n° 2";
  QTest::newRow("a site") << int(UnitRegisterModel::Site) << "Hôpital Nord — bâtiment B" << "site" << "Hôpital Nord"
                          << "Hôpital Nord — bâtiment B" << "Hôpital Nord — bâtiment B";
  QTest::newRow("monthly") << int(UnitRegisterModel::Periodicity) << "mensuelle" << "periodicite" << "hebdomadaire"
                           << "mensuelle" << "mensuelle";
  // A number other than the weekly 7 is stored as a phrase: 10 becomes "tous les 10 jours".
  QTest::newRow("every ten days") << int(UnitRegisterModel::Periodicity) << "10" << "periodicite" << "hebdomadaire"
                                  << "tous les 10 jours" << "tous les 10 jours";
  QTest::newRow("a year") << int(UnitRegisterModel::Periodicity) << "366" << "periodicite" << "hebdomadaire"
                          << "tous les 366 jours" << "tous les 366 jours";
  QTest::newRow("out of service") << int(UnitRegisterModel::InService) << "non" << "en_service" << "oui" << "non"
                                  << "non";
  // 50,5 is stored as 50.5, then written in French style for display.
  QTest::newRow("a dark level") << int(UnitRegisterModel::DarkLevel) << "50,5" << "offset" << "" << "50.5"
                                << QLocale(QLocale::French).toString(50.5, 'g', 12);
  // Stored in a single form: lower case, one space between parts and decimal points. This column
  // displays that form as it is, without commas.
  QTest::newRow("a logarithmic response") << int(UnitRegisterModel::Response) << "Logarithmique 1250,5  -3000" << "reponse"
                                          << "lineaire" << "logarithmique 1250.5 -3000" << "logarithmique 1250.5 -3000";
  QTest::newRow("a tomosynthesis block") << int(UnitRegisterModel::BlockThickness) << "40,5" << "epaisseur_bloc_mm" << ""
                                         << "40.5" << "40,5";
  // The smallest block tested as accepted; 0 is in the table of refused values.
  QTest::newRow("the thinnest block") << int(UnitRegisterModel::BlockThickness) << "1" << "epaisseur_bloc_mm" << ""
                                      << "1" << "1";
  // A decimal point is accepted as well, and the display still uses a comma.
  QTest::newRow("a plane height") << int(UnitRegisterModel::PlaneHeight) << "22.5" << "plan_mm" << "" << "22.5"
                                  << "22,5";
  // Zero is a real height and must be stored as "0", not taken for an empty field, which means no
  // value of the unit's own.
  QTest::newRow("the plane on the support") << int(UnitRegisterModel::PlaneHeight) << "0" << "plan_mm" << "" << "0"
                                            << "0";
}

// One edit on SN42, followed from the model's signals to the file.
void TestUnitRegister::editsAreSavedWithWhoAndWhen() {
  QFETCH(int, column);
  QFETCH(QString, typed);
  QFETCH(QString, field);
  QFETCH(QString, oldValue);
  QFETCH(QString, newValue);
  QFETCH(QString, shown);
  UnitRegisterModel model(*history, "claire");
  const int row = rowOf(model, "SN42");
  // The history is looked up by this identifier, not by the row number, which belongs to the
  // model.
  const long long id = model.unitAt(row).id;
  QSignalSpy changed(&model, &UnitRegisterModel::dataChanged);
  QSignalSpy refused(&model, &UnitRegisterModel::refused);
  // A second of margin on each side: a time kept in whole seconds, 09:00:00 for an edit at
  // 09:00:00.7, would otherwise fall before the start.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  QVERIFY(model.setData(model.index(row, column), typed));
  const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
  QCOMPARE(refused.count(), 0);
  // Exactly one signal, for the edited row, so that a view repaints what changed.
  QCOMPARE(changed.count(), 1);
  QCOMPARE(changed.front().at(0).toModelIndex().row(), row);
  QCOMPARE(model.index(row, column).data().toString(), shown);

  // Another connection reads the change, with who made it and when.
  HistoryDatabase other;
  // A separate connection sees only what was really written, not what the first one or the model
  // may hold in memory.
  QVERIFY(other.open(location));
  const std::vector<UnitChange> changes = other.unitChanges(id);
  // One edit makes one line of history, even when the typed text had to be tidied first.
  QCOMPARE(changes.size(), std::size_t(1));
  QCOMPARE(QString::fromStdString(changes[0].field), field);
  QCOMPARE(QString::fromStdString(changes[0].oldValue), oldValue);
  QCOMPARE(QString::fromStdString(changes[0].newValue), newValue);
  QCOMPARE(changes[0].changedBy, std::string("claire"));
  // Parsed to a date before comparing, so the check is on the moment and not on the spelling of
  // the text.
  const QDateTime at = QDateTime::fromString(QString::fromStdString(changes[0].changedAt), Qt::ISODate);
  QVERIFY2(at >= before && at <= after, changes[0].changedAt.c_str());
  // The other unit is left as it was.
  QVERIFY(other.unitChanges(model.unitAt(rowOf(model, "SN77")).id).empty());
  // And the model's line of it.
  QCOMPARE(model.changesOf(row).size(), 1);
  // Only the end is compared: the line starts with a local time and a field label, which
  // changesReadAsLines covers. An empty old value leaves two spaces between the quotes.
  QVERIFY2(model.changesOf(row).front().endsWith(QStringLiteral("« ") + oldValue + QStringLiteral(" » → « ") + newValue +
                                                 QStringLiteral(" »")),
           qPrintable(model.changesOf(row).front()));
}

// Values the model must turn down when an edit is finished, including some that the periodicity
// check calls merely unfinished.
void TestUnitRegister::refusedValuesChangeNothing_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("typed");
  QTest::newRow("no day") << int(UnitRegisterModel::Periodicity) << "0";
  QTest::newRow("beyond a year") << int(UnitRegisterModel::Periodicity) << "367";
  QTest::newRow("a word it does not know") << int(UnitRegisterModel::Periodicity) << "annuelle";
  // Acceptable halfway through typing, but not as the value to save.
  QTest::newRow("half a word") << int(UnitRegisterModel::Periodicity) << "hebdo";
  QTest::newRow("nothing") << int(UnitRegisterModel::Periodicity) << "";
  QTest::newRow("in service, maybe") << int(UnitRegisterModel::InService) << "peut-être";
  QTest::newRow("a dark level in words") << int(UnitRegisterModel::DarkLevel) << "noir";
  QTest::newRow("a response without its coefficients") << int(UnitRegisterModel::Response) << "racine 12";
  QTest::newRow("no block") << int(UnitRegisterModel::BlockThickness) << "0";
  // Just over the upper limit, while 0 above is under the lower one.
  QTest::newRow("a block beyond 200 mm") << int(UnitRegisterModel::BlockThickness) << "200,5";
  // 0 is accepted for the plane, so the limit lies between the two.
  QTest::newRow("a plane below the support") << int(UnitRegisterModel::PlaneHeight) << "-1";
  QTest::newRow("a plane in words") << int(UnitRegisterModel::PlaneHeight) << "milieu";
}

void TestUnitRegister::refusedValuesChangeNothing() {
  QFETCH(int, column);
  QFETCH(QString, typed);
  UnitRegisterModel model(*history, "claire");
  const int row = rowOf(model, "SN42");
  const long long id = model.unitAt(row).id;
  QSignalSpy changed(&model, &UnitRegisterModel::dataChanged);
  QSignalSpy refused(&model, &UnitRegisterModel::refused);
  // False tells the view that the edit was not taken.
  QVERIFY(!model.setData(model.index(row, column), typed));
  QCOMPARE(changed.count(), 0);
  // The refusal must reach the user once, as a sentence that says nothing was saved.
  QCOMPARE(refused.count(), 1);
  QVERIFY2(refused.front().at(0).toString().startsWith(QStringLiteral("Modification non enregistrée : ")),
           qPrintable(refused.front().at(0).toString()));
  HistoryDatabase other;
  QVERIFY(other.open(location));
  QVERIFY(other.unitChanges(id).empty());
  // A week is kept as the number 7. This and the next check run for every row, so a refused
  // thickness must not disturb the periodicity or the service state either.
  QCOMPARE(other.unit(id)->periodicity, 7);
  QVERIFY(other.unit(id)->inService);
  QCOMPARE(model.index(row, UnitRegisterModel::Periodicity).data().toString(), QStringLiteral("hebdomadaire"));
}

// Retyping the current value counts as success but adds nothing to the history, which would
// otherwise fill up with empty changes.
void TestUnitRegister::anUnchangedValueRecordsNothing() {
  UnitRegisterModel model(*history, "claire");
  const int row = rowOf(model, "SN42");
  // An editor opens on the value as it is typed, and closed on it changes nothing.
  QCOMPARE(model.index(row, UnitRegisterModel::Periodicity).data(Qt::EditRole).toString(), QStringLiteral("hebdomadaire"));
  // 7 and "hebdomadaire" are the same periodicity, so the comparison is made on the value and not
  // on the text.
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::Periodicity), QStringLiteral("7")));
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::Site), QStringLiteral("Hôpital Nord")));
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::InService), QStringLiteral("oui")));
  // This unit has no dark level of its own, so an empty text leaves it as it is.
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::DarkLevel), QString()));
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::Response), QStringLiteral("lineaire")));
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::BlockThickness), QString()));
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::PlaneHeight), QString()));
  QVERIFY(history->unitChanges(model.unitAt(row).id).empty());
  // A rolling periodicity opens as its number of days.
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::Periodicity), QStringLiteral("21")));
  // The editor gets the bare number, where the cell displays a phrase such as "tous les 10 jours".
  QCOMPARE(model.index(row, UnitRegisterModel::Periodicity).data(Qt::EditRole).toString(), QStringLiteral("21"));
  // The first real change: the seven calls before it left no trace.
  QCOMPARE(history->unitChanges(model.unitAt(row).id).size(), std::size_t(1));
  // A block opens as typed, with its decimal comma, and closed on it changes nothing.
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::BlockThickness), QStringLiteral("40,5")));
  QCOMPARE(model.index(row, UnitRegisterModel::BlockThickness).data(Qt::EditRole).toString(), QStringLiteral("40,5"));
  // With a block set and no plane, the display goes from "réglages" to half the block. The editor
  // still opens empty, so the displayed words are not taken for a typed value.
  QCOMPARE(model.index(row, UnitRegisterModel::PlaneHeight).data().toString(), QStringLiteral("moitié du bloc"));
  QCOMPARE(model.index(row, UnitRegisterModel::PlaneHeight).data(Qt::EditRole).toString(), QString());
  // The same thickness as 40,5, written with a point.
  QVERIFY(model.setData(model.index(row, UnitRegisterModel::BlockThickness), QStringLiteral("40.5")));
  // Two changes in all: the 21 days and the first 40,5.
  QCOMPARE(history->unitChanges(model.unitAt(row).id).size(), std::size_t(2));
}

void TestUnitRegister::changesReadAsLines() {
  // The fields are, in order, the time in UTC, who, the stored field name, the old value and the
  // new one.
  const std::vector<UnitChange> changes = {{"2027-01-12T09:05:00Z", "claire", "nom", "", "Salle 2"},
                                           {"2027-01-13T16:40:00Z", "marc", "periodicite", "hebdomadaire", "mensuelle"},
                                           {"2027-01-14T08:00:00Z", "marc", "en_service", "oui", "non"}};
  // Works out the expected time in the zone of the machine, so the test passes wherever it runs:
  // 09:05 UTC reads 10:05 in Paris in January.
  const auto local = [](const char* utc) {
    QDateTime at = QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate);
    return at.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  };
  // Stored names become readable labels: "periodicite" gains its accents and "en_service" loses
  // its underscore. The lines keep the order of the changes.
  QCOMPARE(unitChangeLines(changes),
           (QStringList{local("2027-01-12T09:05:00Z") + QStringLiteral(", claire : nom «  » → « Salle 2 »"),
                        local("2027-01-13T16:40:00Z") +
                            QStringLiteral(", marc : périodicité « hebdomadaire » → « mensuelle »"),
                        local("2027-01-14T08:00:00Z") + QStringLiteral(", marc : en service « oui » → « non »")}));
}

// Creates a core application without any graphics, so the test also runs on a machine with no
// display.
QTEST_GUILESS_MAIN(TestUnitRegister)
#include "test_unit_register.moc"
