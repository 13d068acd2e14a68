// What the window shows of an image's uniformity, through its models alone (no widget, no
// display): the verdict's colour family and text beside the buttons, the artefact search beside
// the verdict, and the list of artefacts, against results made by hand.
#include "artefacts.h"
#include "uniformity_view.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

// Runs results filled in by hand through what the window displays: the verdict badge, the sentence
// about the artefact search and the table of artefacts. A shared builder makes a result from a
// number of artefacts, one setting and one worst d_PV. The table-driven tests change those inputs
// row by row and compare French texts to the letter, so a change of wording or rounding breaks
// them. Each test builds its own results and models, so no state passes between them. The
// declaration below lets a tone be stored as a test column.
Q_DECLARE_METATYPE(VerdictTone)

namespace {

// Seven doubles follow one another, so two swapped arguments still compile; the order is place,
// area, length, width, contrast, mean.
Artefact artefact(ArtefactKind kind, double x, double y, double area, double length, double width, double contrast,
                  double mean) {
  Artefact a;
  a.kind = kind;
  a.centre.xMm = x;
  a.centre.yMm = y;
  a.areaMm2 = area;
  a.lengthMm = length;
  a.widthMm = width;
  a.contrastPct = contrast;
  a.meanPct = mean;
  return a;
}

// A judged image: `artefacts` of the list below, those settings, its worst d_PV.
UniformityResult judged(int artefacts, bool artefactsFail, double worstPv = 2.0) {
  UniformityResult result;
  // This flag alone decides whether the same artefacts are left to examine or make the image
  // non-conforming.
  result.settings.artefactsNonConforming = artefactsFail;
  // The default of 2.0 stays under the 15,0 % limit quoted by the failing row, so the artefacts
  // decide the verdict; 16.0 goes over it.
  result.maxDPv = worstPv;
  // The map is described even with no artefact, which keeps "searched, none found" apart from a
  // default result, whose search text is a dash.
  result.deviationMap.columns = 90;
  result.deviationMap.rows = 70;
  result.deviationMap.noisePct = 0.162;
  result.deviationMap.thresholdPct = 3.0;
  // The figures have more decimals than the texts show, so the rounding is tested too: 2.04 and
  // 1.96 both read 2,0.
  const Artefact all[] = {artefact(ArtefactKind::Point, -20.34, 40.66, 3.14, 2.04, 1.96, -7.94, -5.21),
                          artefact(ArtefactKind::Line, 15.0, 55.04, 45.0, 30.1, 1.5, -4.81, -4.02),
                          artefact(ArtefactKind::Zone, -0.03, 30.0, 70.0, 10.0, 7.0, 3.27, 2.9)};
  // Takes the first ones in order, so 2 gives the point and the line. There is no bounds check:
  // the count must stay between 0 and 3.
  for (int i = 0; i < artefacts; ++i)
    result.artefacts.push_back(all[i]);
  return result;
}

// Reads one line of the table as text. A cell without data becomes an empty string, so it shows up
// as a difference in the comparison.
QStringList row(const ArtefactTableModel& model, int r, int role = Qt::DisplayRole) {
  QStringList texts;
  for (int column = 0; column < model.columnCount(); ++column)
    texts << model.data(model.index(r, column), role).toString();
  return texts;
}

}  // namespace

// Qt Test runs the private slots; one ending in _data fills the table for the slot of the same
// name, which then runs once per row.
class TestUniformityView : public QObject {
  Q_OBJECT

private slots:
  void verdictBadge_data();
  void verdictBadge();
  void artefactSearch_data();
  void artefactSearch();
  void artefactRows();
  void listFollowsTheImageShown();
};

// The column names and types must match the QFETCH lines of verdictBadge, which looks them up by
// name when it runs.
void TestUniformityView::verdictBadge_data() {
  QTest::addColumn<int>("artefacts");
  QTest::addColumn<bool>("artefactsFail");
  QTest::addColumn<double>("worstPv");
  QTest::addColumn<bool>("evaluable");
  QTest::addColumn<VerdictTone>("tone");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("tooltip");
  QTest::newRow("conforming") << 0 << false << 2.0 << true << VerdictTone::Conforming << "Homogénéité : Conforme" << "";
  QTest::newRow("conforming, set to fail, none found")
      << 0 << true << 2.0 << true << VerdictTone::Conforming << "Homogénéité : Conforme" << "";
  QTest::newRow("one to look at") << 1 << false << 2.0 << true << VerdictTone::ToExamine
                                  << "Homogénéité : Conforme, à examiner : 1 artefact"
                                  << "artefacts à examiner : 1 (point -7,9 %)";
  // Contrasts are rounded to one decimal, so 3.27 gives 3,3; here a positive one has no plus sign,
  // unlike in the table.
  QTest::newRow("three to look at") << 3 << false << 2.0 << true << VerdictTone::ToExamine
                                    << "Homogénéité : Conforme, à examiner : 3 artefacts"
                                    << "artefacts à examiner : 3 (point -7,9 %, ligne -4,8 %, zone 3,3 %)";
  // Same point and line as above, but the setting makes them fail: the text drops the count and
  // the tooltip no longer says "à examiner".
  QTest::newRow("set to fail") << 2 << true << 2.0 << true << VerdictTone::Failing << "Homogénéité : Non conforme"
                               << "artefacts : 2 (point -7,9 %, ligne -4,8 %)";
  // Artefacts to look at never hide a failure of the squares.
  QTest::newRow("to look at, but d_PV fails") << 1 << false << 16.0 << true << VerdictTone::Failing
                                              << "Homogénéité : Non conforme" << "écart de PV 16,0 % > 15,0 %";
  QTest::newRow("not evaluable") << 0 << false << 0.0 << false << VerdictTone::NotEvaluable
                                 << "Homogénéité : Non évaluable" << "aucun champ exposé";
}

void TestUniformityView::verdictBadge() {
  QFETCH(int, artefacts);
  QFETCH(bool, artefactsFail);
  QFETCH(double, worstPv);
  QFETCH(bool, evaluable);
  QFETCH(VerdictTone, tone);
  QFETCH(QString, text);
  QFETCH(QString, tooltip);
  UniformityResult result = judged(artefacts, artefactsFail, worstPv);
  // The reason is what marks the result as not evaluable, and it comes back unchanged as the
  // tooltip.
  if (!evaluable)
    result.notEvaluableReason = "aucun champ exposé";
  QCOMPARE(verdictTone(result), tone);
  // The leading :: is needed: inside the class, the test slot of the same name hides the function
  // under test.
  const VerdictBadge badge = ::verdictBadge(result);
  QCOMPARE(badge.tone, tone);
  QCOMPARE(badge.text, text);
  QCOMPARE(badge.tooltip, tooltip);
  // The text is the verdict the history records.
  QCOMPARE(badge.text, QStringLiteral("Homogénéité : ") + QString::fromStdString(result.verdict()));
}

void TestUniformityView::artefactSearch_data() {
  QTest::addColumn<int>("artefacts");
  QTest::addColumn<bool>("artefactsFail");
  QTest::addColumn<double>("threshold");
  QTest::addColumn<QString>("said");
  QTest::newRow("none") << 0 << false << 3.0 << "aucun ; bruit local 0,16 %, seuil appliqué 3,00 %";
  QTest::newRow("one to look at") << 1 << false << 3.0 << "1 à examiner ; bruit local 0,16 %, seuil appliqué 3,00 %";
  // 4.127 becomes 4,13, which shows that the threshold is read from the map and rounded to two
  // decimals.
  QTest::newRow("two to look at, noisy") << 2 << false << 4.127 << "2 à examiner ; bruit local 0,16 %, seuil appliqué 4,13 %";
  QTest::newRow("one failing") << 1 << true << 3.0 << "1 non conforme ; bruit local 0,16 %, seuil appliqué 3,00 %";
  // "non conforme" takes a plural s from two on, while "à examiner" stays the same for any count.
  QTest::newRow("three failing") << 3 << true << 3.0 << "3 non conformes ; bruit local 0,16 %, seuil appliqué 3,00 %";
}

void TestUniformityView::artefactSearch() {
  QFETCH(int, artefacts);
  QFETCH(bool, artefactsFail);
  QFETCH(double, threshold);
  QFETCH(QString, said);
  UniformityResult result = judged(artefacts, artefactsFail);
  // The builder sets 3.0, so the row's threshold has to be put in afterwards.
  result.deviationMap.thresholdPct = threshold;
  QCOMPARE(artefactSearchText(result), said);
  // An image without squares has no map: nothing was searched.
  QCOMPARE(artefactSearchText(UniformityResult()), QStringLiteral("—"));
}

void TestUniformityView::artefactRows() {
  ArtefactTableModel model;
  model.show(judged(3, false));
  QCOMPARE(model.rowCount(), 3);
  QCOMPARE(model.columnCount(), 6);
  QVERIFY(!model.failing());
  // In the order found, one decimal and a decimal comma whatever the locale; a contrast with its
  // sign; a place that rounds to the centre line without a minus.
  QCOMPARE(row(model, 0), (QStringList{"point", "-20,3", "40,7", "3,1", "2,0 × 2,0", "-7,9 %"}));
  QCOMPARE(row(model, 1), (QStringList{"ligne", "15,0", "55,0", "45,0", "30,1 × 1,5", "-4,8 %"}));
  // -0.03 rounds to zero and must not read "-0,0"; the positive contrast gets its plus sign.
  QCOMPARE(row(model, 2), (QStringList{"zone", "0,0", "30,0", "70,0", "10,0 × 7,0", "+3,3 %"}));
  QCOMPARE(model.data(model.index(0, 0), Qt::ToolTipRole).toString(),
           QStringLiteral("point de 3,1 mm², 2,0 × 2,0 mm, contraste -7,9 % (moyen -5,2 %), à x -20,3 mm, y 40,7 mm"));
  // The kind reads from the left, the figures line up on the right.
  QCOMPARE(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
  // Starts at 1 because column 0 holds the kind, which is aligned left.
  for (int column = 1; column < model.columnCount(); ++column)
    QCOMPARE(model.data(model.index(1, column), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  QStringList headers, tips;
  for (int column = 0; column < model.columnCount(); ++column) {
    headers << model.headerData(column, Qt::Horizontal).toString();
    tips << model.headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString();
  }
  QCOMPARE(headers, (QStringList{"Type", "x (mm)", "y (mm)", "mm²", "L × l (mm)", "Contraste"}));
  QCOMPARE(tips[3], QStringLiteral("Surface (mm²)"));
  // The two tooltips name what each coordinate refers to: the midline for x, the chest wall for y.
  QVERIFY(tips[1].contains(QStringLiteral("ligne médiane")) && tips[2].contains(QStringLiteral("paroi thoracique")));
  // Nothing outside the rows and columns.
  QVERIFY(!model.data(model.index(3, 0)).isValid());
  // Columns run from 0 to 5, so 6 is the first one outside.
  QVERIFY(!model.data(model.index(0, 6)).isValid());
  // A table has no children: a cell passed as parent must give zero rows.
  QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

void TestUniformityView::listFollowsTheImageShown() {
  ArtefactTableModel model;
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  model.show(judged(2, true));
  QCOMPARE(model.rowCount(), 2);
  QVERIFY(model.failing());
  // The next image's list replaces this one; a clean image's is empty.
  model.show(judged(1, false));
  QCOMPARE(model.rowCount(), 1);
  QVERIFY(!model.failing());
  QCOMPARE(row(model, 0).front(), QStringLiteral("point"));
  model.show(judged(0, false));
  QCOMPARE(model.rowCount(), 0);
  // Filled again with failing artefacts, so that clear has both rows and a flag to reset.
  model.show(judged(3, true));
  model.clear();
  QCOMPARE(model.rowCount(), 0);
  QVERIFY(!model.failing());
  // Four calls to show and one to clear: showing an empty list also resets the model.
  QCOMPARE(reset.count(), 5);
}

// No application object is created, so the code under test must work without one.
QTEST_APPLESS_MAIN(TestUniformityView)
#include "test_uniformity_view.moc"
