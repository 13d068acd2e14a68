// The window's commands over the history: the register of units edited in its dialog, a period's
// images judged again with the window's settings, and the "Référence" tab that shows each image's
// recorded judgment with the criteria it was made with.
#include "export_run.h"
#include "falvane_window.h"
#include "header_text.h"
#include "history_database.h"
#include "judgment_criteria.h"
#include "modal_answerer.h"
#include "unit_register_dialog.h"
#include "unit_register_model.h"
#include "window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSurfaceFormat>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

const char* const kSmallSet = "ROI,x,y,radius\n7,0,1,0.5\n8,-1,1,0.5\n";
const QColor kBeyond(245, 195, 195);

// A weekly image of unit SN42's plate PL01, its pixels `gain` times those of the first week.
DicomFixture weekImage(const char* date, const char* uid, double gain, const char* filter = "RH") {
  DicomFixture image = smallImage(0);
  image.set(0x0008, 0x0080, "Centre").set(0x0008, 0x0021, date).set(0x0008, 0x0031, "090000")
      .set(0x0008, 0x0018, uid).set(0x0018, 0x1000, "SN42").set(0x0018, 0x1004, "PL01")
      .set(0x0018, 0x1153, "50000").set(0x0018, 0x7050, filter);
  image.pixel = [gain](unsigned x, unsigned y) { return gain * (1000.0 + 20 * ((x + y) % 2)); };
  return image;
}

// The rows of the "Référence" table whose first cell starts with `start`.
QList<int> rowsStartingWith(QTableWidget* table, const QString& start) {
  QList<int> rows;
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, 0) && table->item(row, 0)->text().startsWith(start))
      rows << row;
  return rows;
}

std::string historyPath(const WindowFixture& fixture) { return fixture.path("data/falvane/historique.sqlite"); }

void writeSettings(const WindowFixture& fixture, const std::string& content) {
  std::filesystem::create_directories(fixture.path("config/falvane"));
  std::ofstream(fixture.path("config/falvane/falvane.ini")) << content;
}

// Types text key by key, accents included (QTest::keyClicks takes ASCII only).
void type(QWidget* widget, const QString& text) {
  for (const QChar character : text)
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

// Opens the cell's editor, as a double click does, and gives it back once it is shown (nothing
// when it never comes).
template <typename Editor>
Editor* openEditor(QTableView* table, const QModelIndex& index, const char* name) {
  table->setCurrentIndex(index);
  table->edit(index);
  const auto shown = [table, name] {
    auto* editor = table->findChild<Editor*>(QString::fromLatin1(name));
    return editor && editor->isVisible() ? editor : nullptr;
  };
  return QTest::qWaitFor([&shown] { return shown() != nullptr; }) ? shown() : nullptr;
}

// A value of the standard normal distribution that looks random and is the same on every machine.
double gaussian(unsigned x, unsigned y) {
  const auto uniform = [](std::uint32_t h) {
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 100000 + 0.5) / 100000.0;
  };
  const double u1 = uniform(x * 73856093u ^ y * 19349663u), u2 = uniform(x * 83492791u ^ y * 2654435761u);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

// A CR plate of unit SN77 of 24 x 18 cm at 0.2 mm, not turned, storing value = -1000·ln(K) +
// 11700 (MONOCHROME1) for a dose K of 2000 quanta at the chest wall, 12 % fewer at the far edge,
// with their quantum noise.
constexpr unsigned kPlateColumns = 1200, kPlateRows = 900;
double plateValue(unsigned x, unsigned y) {
  const double mean = 2000 * (1.0 - 0.12 * (kPlateRows - 1.0 - y) / kPlateRows);
  const double dose = mean + std::sqrt(mean) * gaussian(x, y);
  return std::clamp(std::round(-1000 * std::log(dose) + 11700), 0.0, 16383.0);
}
DicomFixture logPlate(const char* uid, const char* date) {
  DicomFixture plate;
  plate.columns = kPlateColumns;
  plate.rows = kPlateRows;
  plate.bitsStored = 14;
  plate.photometric = "MONOCHROME1";
  plate.spacing("0.2");
  plate.set(0x0020, 0x0020, "P\\L").set(0x0020, 0x0062, "L").set(0x0018, 0x1000, "SN77").set(0x0018, 0x1004, "PL07")
      .set(0x0008, 0x0018, uid).set(0x0008, 0x0021, date).set(0x0008, 0x0031, "093000");
  plate.pixel = plateValue;
  return plate;
}

// The mean over the squares (50 pixels stepped by 25 within the 5 mm margins, the last ones flush
// against the far edges) of their signal exp((value - B) / A).
double plateSignalMean() {
  return meanOfSquares(kPlateColumns, kPlateRows,
                       [](unsigned x, unsigned y) { return std::exp((plateValue(x, y) - 11700) / -1000.0); });
}

}  // namespace

class TestHistoryWindow : public QObject {
  Q_OBJECT

private slots:
  void unitsEditedInTheirDialog();
  void referenceTabKeepsTheRecordedCriteria();
  void periodJudgedAgainWithTodaysSettings();
  void markedReferenceComparedWithTheOneBefore();
  void windowJudgesWithTheRegistersResponse();
};

void TestHistoryWindow::unitsEditedInTheirDialog() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  window.addFiles({QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "1.1", 1.0)))}, false);
  long long id = 0;
  ModalAnswerer answerer;
  answerer.handleDialog([&](QWidget* dialog) {
    const auto closing = qScopeGuard([dialog] { static_cast<QDialog*>(dialog)->reject(); });
    auto* units = qobject_cast<UnitRegisterDialog*>(dialog);
    QVERIFY(units);
    QCOMPARE(units->windowTitle(), QStringLiteral("Appareils"));
    // A screen of 1024 x 768 holds it, frame included.
    QVERIFY2(units->frameGeometry().width() <= 1024 && units->frameGeometry().height() <= 768,
             qPrintable(QStringLiteral("%1 x %2").arg(units->frameGeometry().width()).arg(units->frameGeometry().height())));
    QVERIFY(units->minimumSizeHint().width() <= 1024 && units->minimumSizeHint().height() <= 768);
    UnitRegisterModel* model = units->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, UnitRegisterModel::SerialNumber).data().toString(), QStringLiteral("SN42"));
    id = model->unitAt(0).id;
    QTableView* table = units->table();

    // A name with accents, typed and saved with Enter.
    auto* name = openEditor<QLineEdit>(table, model->index(0, UnitRegisterModel::Name), "textEditor");
    QVERIFY(name);
    type(name, QStringLiteral("Salle d'été"));
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_COMPARE(model->index(0, UnitRegisterModel::Name).data().toString(), QStringLiteral("Salle d'été"));
    QCOMPARE(units->changes()->count(), 1);
    QVERIFY2(units->changes()->item(0)->text().endsWith(QStringLiteral(" : nom «  » → « Salle d'été »")),
             qPrintable(units->changes()->item(0)->text()));

    // The periodicity is checked as it is typed: no 400 days, and 0 is never saved.
    auto* periodicity = openEditor<QComboBox>(table, model->index(0, UnitRegisterModel::Periodicity), "periodicityEditor");
    QVERIFY(periodicity && periodicity->lineEdit());
    QCOMPARE(periodicity->currentText(), QStringLiteral("hebdomadaire"));
    QCOMPARE(periodicity->itemText(0), QStringLiteral("hebdomadaire"));
    QCOMPARE(periodicity->itemText(1), QStringLiteral("mensuelle"));
    periodicity->lineEdit()->clear();
    QTest::keyClicks(periodicity->lineEdit(), QStringLiteral("400"));
    QCOMPARE(periodicity->lineEdit()->text(), QStringLiteral("40"));
    periodicity->lineEdit()->clear();
    QTest::keyClicks(periodicity->lineEdit(), QStringLiteral("0"));
    QTest::keyClick(periodicity->lineEdit(), Qt::Key_Return);
    QCOMPARE(model->index(0, UnitRegisterModel::Periodicity).data().toString(), QStringLiteral("hebdomadaire"));
    // Left half typed (the editor loses the focus), it is refused, and said.
    emit table->itemDelegate()->commitData(periodicity);
    QVERIFY(units->problem()->isVisibleTo(units));
    QVERIFY2(units->problem()->text().contains(QStringLiteral("1 à 366")), qPrintable(units->problem()->text()));
    QCOMPARE(units->changes()->count(), 1);
    periodicity->lineEdit()->clear();
    QTest::keyClicks(periodicity->lineEdit(), QStringLiteral("14"));
    QTest::keyClick(periodicity->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE(model->index(0, UnitRegisterModel::Periodicity).data().toString(), QStringLiteral("tous les 14 jours"));
    QVERIFY(!units->problem()->isVisibleTo(units));

    // Out of service, chosen and saved with Enter.
    auto* service = openEditor<QComboBox>(table, model->index(0, UnitRegisterModel::InService), "inServiceEditor");
    QVERIFY(service);
    QCOMPARE(service->currentText(), QStringLiteral("oui"));
    service->setCurrentText(QStringLiteral("non"));
    QTest::keyClick(service, Qt::Key_Return);
    QTRY_COMPARE(model->index(0, UnitRegisterModel::InService).data().toString(), QStringLiteral("non"));
    QCOMPARE(units->changes()->count(), 3);

    // The unit's own tomosynthesis block, typed with a decimal comma: its plane is then half of it.
    QCOMPARE(model->index(0, UnitRegisterModel::PlaneHeight).data().toString(), QStringLiteral("réglages"));
    auto* block = openEditor<QLineEdit>(table, model->index(0, UnitRegisterModel::BlockThickness), "textEditor");
    QVERIFY(block);
    type(block, QStringLiteral("40,5"));
    QTest::keyClick(block, Qt::Key_Return);
    QTRY_COMPARE(model->index(0, UnitRegisterModel::BlockThickness).data().toString(), QStringLiteral("40,5"));
    QCOMPARE(model->index(0, UnitRegisterModel::PlaneHeight).data().toString(), QStringLiteral("moitié du bloc"));
    // A plane beyond the range of [tomosynthese] is refused with it, then one within it saved.
    auto* plane = openEditor<QLineEdit>(table, model->index(0, UnitRegisterModel::PlaneHeight), "textEditor");
    QVERIFY(plane);
    type(plane, QStringLiteral("250"));
    QTest::keyClick(plane, Qt::Key_Return);
    QTRY_VERIFY(units->problem()->isVisibleTo(units));
    QVERIFY2(units->problem()->text().contains(QStringLiteral("de 0 à 200")), qPrintable(units->problem()->text()));
    QCOMPARE(units->changes()->count(), 4);
    plane = openEditor<QLineEdit>(table, model->index(0, UnitRegisterModel::PlaneHeight), "textEditor");
    QVERIFY(plane);
    type(plane, QStringLiteral("20"));
    QTest::keyClick(plane, Qt::Key_Return);
    QTRY_COMPARE(model->index(0, UnitRegisterModel::PlaneHeight).data().toString(), QStringLiteral("20"));
    QCOMPARE(units->changes()->count(), 5);
  });
  window.form()->actionAppareils->trigger();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(answerer.pending(), 0);

  // Another connection reads each change, with who made it.
  HistoryDatabase other;
  QVERIFY(other.open(historyPath(fixture)));
  const std::optional<UnitEntry> unit = other.unit(id);
  QVERIFY(unit);
  QCOMPARE(unit->name, std::string("Salle d'été"));
  QCOMPARE(unit->periodicity, 14);
  QVERIFY(!unit->inService);
  QCOMPARE(unit->blockThicknessMm, 40.5);
  QCOMPARE(unit->planeMm, 20.0);
  const std::vector<UnitChange> changes = other.unitChanges(id);
  QCOMPARE(changes.size(), std::size_t(5));
  const std::pair<const char*, const char*> fields[] = {{"nom", ""},        {"periodicite", "hebdomadaire"},
                                                        {"en_service", "oui"}, {"epaisseur_bloc_mm", ""},
                                                        {"plan_mm", ""}};
  const char* const newValues[] = {"Salle d'été", "tous les 14 jours", "non", "40.5", "20"};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    QCOMPARE(changes[i].field, std::string(fields[i].first));
    QCOMPARE(changes[i].oldValue, std::string(fields[i].second));
    QCOMPARE(changes[i].newValue, std::string(newValues[i]));
    QCOMPARE(changes[i].changedBy, currentUserName());
  }
}

void TestHistoryWindow::referenceTabKeepsTheRecordedCriteria() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  const QString first = QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "2.1", 1.0)));
  const QString second = QString::fromStdString(fixture.writeImage("week2.dcm", weekImage("20261208", "2.2", 1.15)));
  // Each shown, and so recorded, in turn.
  for (const QString& file : {first, second})
    fixture.window().addFiles({file}, false);
  // The tolerance is widened after the images were recorded.
  writeSettings(fixture, "[historique]\ntolerance=20\n");
  FalvaneUI later;
  later.show();
  QVERIFY(QTest::qWaitForWindowExposed(&later));
  later.addFiles({second}, false);
  const WindowForm* ui = later.form();

  HistoryDatabase other;
  QVERIFY(other.open(historyPath(fixture)));
  const std::optional<ImageRecord> recorded = other.find("2.2");
  QVERIFY(recorded && recorded->uniformity);
  QCOMPARE(criteriaValue(recorded->uniformity->criteria, "tolerance"), std::string("10"));
  const QString judgment = ui->roiTabs->baselineJudgment()->toPlainText();
  QVERIFY2(judgment.startsWith(QStringLiteral("Verdict enregistré : ") + QString::fromStdString(recorded->uniformity->verdict)),
           qPrintable(judgment));
  QVERIFY2(judgment.contains(QString::fromStdString(criteriaSummary(recorded->uniformity->criteria))), qPrintable(judgment));
  QVERIFY2(judgment.contains(QStringLiteral("reproductibilité ≤ 10 %")), qPrintable(judgment));
  QVERIFY(!judgment.contains(QStringLiteral("Rejugée")));
  // Compared with its reference by its own tolerance: 15 % is beyond 10 %, in red.
  QTableWidget* table = ui->roiTabs->baselineTable();
  const QList<int> means = rowsStartingWith(table, QStringLiteral("ROI 7 moyenne"));
  QCOMPARE(means.size(), 1);
  QCOMPARE(table->item(means[0], 3)->text(), QStringLiteral("15,0"));
  QCOMPARE(table->item(means[0], 4)->text(), QStringLiteral("écart relatif ≤ 10,0 %"));
  QCOMPARE(table->item(means[0], 0)->background().color(), kBeyond);
}

void TestHistoryWindow::periodJudgedAgainWithTodaysSettings() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  const QString files[] = {QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "3.1", 1.0))),
                           QString::fromStdString(fixture.writeImage("week2.dcm", weekImage("20261208", "3.2", 1.0))),
                           QString::fromStdString(fixture.writeImage("week3.dcm", weekImage("20261215", "3.3", 1.15)))};
  for (const QString& file : files)
    fixture.window().addFiles({file}, false);
  HistoryDatabase other;
  QVERIFY(other.open(historyPath(fixture)));
  const ImageRecord::Uniformity removedBefore = *other.find("3.2")->uniformity;
  const std::string removedPath = other.find("3.2")->path;
  QVERIFY(std::remove(files[1].toLocal8Bit().constData()) == 0);
  // Other criteria today: the uniformity's tolerances and the reproducibility's.
  writeSettings(fixture, "[uniformite]\ntolerance_pv=25\n[historique]\ntolerance=20\n");
  FalvaneUI later;
  later.show();
  QVERIFY(QTest::qWaitForWindowExposed(&later));
  later.addFiles({files[2]}, false);

  ModalAnswerer answerer;
  answerer.handleDialog([](QWidget* dialog) {
    // Closed even when a check fails half-way; an accepted dialog stays accepted.
    const auto closing = qScopeGuard([dialog] {
      if (dialog->isVisible())
        static_cast<QDialog*>(dialog)->reject();
    });
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Rejuger avec les réglages actuels"));
    const QList<QDateEdit*> edits = dialog->findChildren<QDateEdit*>();
    QCOMPARE(edits.size(), 2);
    // Proposed: the month up to the shown image's day.
    QCOMPARE(edits[1]->date(), QDate(2026, 12, 15));
    edits[0]->setDate(QDate(2026, 12, 1));
    edits[1]->setDate(QDate(2026, 12, 31));
    static_cast<QDialog*>(dialog)->accept();
  });
  answerer.answerBox(QMessageBox::Ok);
  later.form()->actionRejuger->trigger();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(answerer.pending(), 0);
  QCOMPARE(answerer.boxes.size(), std::size_t(1));
  const SeenBox& box = answerer.boxes.front();
  QCOMPARE(box.title, QStringLiteral("Rejuger"));
  QVERIFY2(box.text.startsWith(QStringLiteral("2 images jugées à nouveau avec les réglages actuels.")), qPrintable(box.text));
  QVERIFY2(box.text.contains(QStringLiteral("\n") + QString::fromStdString(removedPath)), qPrintable(box.text));
  QVERIFY(box.text.contains(QStringLiteral("garde son jugement")));
  QVERIFY(!later.findChild<QWidget*>(QStringLiteral("rejudgeProgress")));
  QVERIFY(later.form()->actionRejuger->isEnabled());

  // Each readable image: its first judgment kept, then today's, with who asked.
  for (const char* uid : {"3.1", "3.3"}) {
    const std::vector<ImageRecord::Uniformity> judgments = other.judgments(uid);
    QCOMPARE(judgments.size(), std::size_t(2));
    QCOMPARE(criteriaValue(judgments[0].criteria, "tolerance_pv"), std::string("15"));
    QCOMPARE(criteriaValue(judgments[0].criteria, "tolerance"), std::string("10"));
    QCOMPARE(criteriaValue(judgments[1].criteria, "tolerance_pv"), std::string("25"));
    QCOMPARE(criteriaValue(judgments[1].criteria, "tolerance"), std::string("20"));
    QCOMPARE(judgments[1].judgedBy, currentUserName());
    QCOMPARE(other.find(uid)->uniformity->criteria, judgments[1].criteria);
  }
  // The removed file's image keeps its one judgment.
  const std::vector<ImageRecord::Uniformity> kept = other.judgments("3.2");
  QCOMPARE(kept.size(), std::size_t(1));
  QCOMPARE(kept[0].criteria, removedBefore.criteria);
  QCOMPARE(kept[0].verdict, removedBefore.verdict);

  // The shown image's tab: judged again, by whom, and compared by today's tolerance.
  const QString judgment = later.form()->roiTabs->baselineJudgment()->toPlainText();
  QVERIFY2(judgment.contains(QStringLiteral("\nRejugée le ")), qPrintable(judgment));
  QVERIFY2(judgment.contains(QStringLiteral(" par ") + QString::fromStdString(currentUserName()) +
                             QStringLiteral(" (2 jugements)")),
           qPrintable(judgment));
  QVERIFY2(judgment.contains(QStringLiteral("reproductibilité ≤ 20 %")), qPrintable(judgment));
  QTableWidget* table = later.form()->roiTabs->baselineTable();
  const QList<int> means = rowsStartingWith(table, QStringLiteral("ROI 7 moyenne"));
  QCOMPARE(means.size(), 1);
  QCOMPARE(table->item(means[0], 4)->text(), QStringLiteral("écart relatif ≤ 20,0 %"));
  QVERIFY(table->item(means[0], 0)->background().color() != kBeyond);
}

void TestHistoryWindow::markedReferenceComparedWithTheOneBefore() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  const WindowForm* ui = window.form();
  // The filter changed on the second week, and its image became the reference.
  window.addFiles({QString::fromStdString(fixture.writeImage("week1.dcm", weekImage("20261201", "4.1", 1.0, "RH")))}, false);
  window.addFiles({QString::fromStdString(fixture.writeImage("week2.dcm", weekImage("20261208", "4.2", 1.0, "AG")))}, false);
  {
    HistoryDatabase other;
    QVERIFY(other.open(historyPath(fixture)));
    QVERIFY(other.markBaseline("4.2", "filtre changé", "claire"));
  }
  window.onShowImage(1, 3);
  QVERIFY2(ui->roiTabs->baselineTitle()->text().startsWith(QStringLiteral("Cette image est la référence")),
           qPrintable(ui->roiTabs->baselineTitle()->text()));
  QVERIFY(ui->roiTabs->baselineTitle()->text().endsWith(QStringLiteral(" par claire\u00a0: filtre changé).")));
  const QString judgment = ui->roiTabs->baselineJudgment()->toPlainText();
  QVERIFY2(judgment.endsWith(QStringLiteral("\nComparée à la référence précédente : 01/12/2026 09:00 (week1.dcm), "
                                            "première image")),
           qPrintable(judgment));
  const QList<int> filter =
      rowsStartingWith(ui->roiTabs->baselineTable(), QStringLiteral("filtre différent de la référence (AG au lieu de RH)"));
  QCOMPARE(filter.size(), 1);
  QVERIFY(!ui->roiTabs->markBaselineBtn()->isEnabled());
  // The first reference of its plate is compared with nothing.
  window.onShowImage(0, 3);
  QVERIFY(ui->roiTabs->baselineTitle()->text().startsWith(QStringLiteral("Cette image est la référence")));
  QVERIFY(!ui->roiTabs->baselineJudgment()->toPlainText().contains(QStringLiteral("Comparée")));
  QCOMPARE(ui->roiTabs->baselineTable()->rowCount(), 0);
}

void TestHistoryWindow::windowJudgesWithTheRegistersResponse() {
  // A CR plate shown in the window before and after its dark level and logarithmic response are
  // set in the register: first judged on its raw values, then on its signal, as an export judges
  // it, the judgment recorded with both.
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", kSmallSet);
  fixture.show();
  FalvaneUI& window = fixture.window();
  window.addFiles({QString::fromStdString(fixture.writeImage("premier.dcm", logPlate("2.25.61", "20261201")))}, false);
  QCOMPARE(window.getExamination()->uniformity->response, std::string("réponse du détecteur non renseignée : valeurs brutes"));
  {
    HistoryDatabase history;
    QVERIFY(history.open(historyPath(fixture)));
    const std::optional<UnitEntry> unit = history.unitOf(*history.find("2.25.61"));
    QVERIFY(unit);
    QVERIFY2(history.setUnit(unit->id, "offset", "50", "marie"), history.error().c_str());
    QVERIFY2(history.setUnit(unit->id, "reponse", "logarithmique -1000 11700", "marie"), history.error().c_str());
  }
  const std::string next = fixture.writeImage("suivant.dcm", logPlate("2.25.62", "20261208"));
  window.addFiles({QString::fromStdString(next)}, false);
  const UniformityResult& shown = *window.getExamination()->uniformity;
  QCOMPARE(shown.response, std::string("logarithmique (A=-1000, B=11700)"));
  QCOMPARE(shown.settings.offset, 50.0);
  const double expected = plateSignalMean();
  QVERIFY2(std::abs(shown.pvMean - expected) < 1e-3, qPrintable(QStringLiteral("%1 for %2").arg(shown.pvMean).arg(expected)));
  HistoryDatabase history;
  QVERIFY(history.open(historyPath(fixture)));
  const ImageRecord recorded = *history.find("2.25.62");
  QCOMPARE(criteriaValue(recorded.uniformity->criteria, "reponse"), std::string("logarithmique -1000 11700"));
  QCOMPARE(criteriaValue(recorded.uniformity->criteria, "offset"), std::string("50"));
  // An export of the same image, with the same history, writes the same figures.
  ExportRequest request;
  request.uniformityOutput = fixture.path("homogeneite.csv");
  request.examination = window.getExaminationSettings();
  request.examination.responses = DetectorResponses();  // read from the register by the run
  request.history = &history;
  request.decodeApart = false;
  ExportRun run(request);
  QVERIFY(run.open());
  QCOMPARE(run.add(next).kind, ImageOutcome::Block);
  QVERIFY(run.commit());
  const QStringList fields = QString::fromLatin1(QByteArray::fromStdString(readFileBytes(fixture.path("homogeneite.csv"))))
                                 .split(QStringLiteral("\r\n"))
                                 .value(1)
                                 .split(';');
  QCOMPARE(fields.value(5), QString::fromStdString(frenchNumber(shown.pvMean, 2)));
  QCOMPARE(fields.value(6), QString::fromStdString(frenchNumber(shown.snrMean, 2)));
  QCOMPARE(fields.value(fields.size() - 2), QStringLiteral("logarithmique (A=-1000, B=11700)"));
}

FALVANE_GUI_TEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"
