// The badge beside the buttons through its model alone (no widget, no display): the image's whole
// judgment — uniformity, reproducibility against the reference, the unit's missed periods — in
// one text and one colour, over a table of judgments made by hand.
#include "judgment_badge.h"

#include <QTest>

// The tone is a column of the data tables below, and Qt Test carries columns through QVariant:
// without this declaration at global scope, addColumn<VerdictTone>() and QFETCH would not compile.
Q_DECLARE_METATYPE(VerdictTone)

namespace {

// "~" stands for the no-break space that French typography puts before ":" and ";".
QString typed(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('~'), QChar(0x00A0)); }

// Starts from figures within tolerance and alters the one thing each kind is about. A kind it does
// not know gets the base unchanged, as "conforme" does, so a misspelt kind in a table would read
// as a conforming image.
UniformityResult uniformityOf(const QString& kind) {
  UniformityResult result;
  result.maxDPv = 2.0;
  result.deviationMap.columns = 90;
  result.deviationMap.rows = 70;
  if (kind == QStringLiteral("non conforme"))
    result.maxDPv = 16.0;  // beyond the 15 % of the default tolerance
  // maxDPv stays at 2, so the image conforms and is only to be looked at. The two artefacts are
  // alike: the badge must count them, and the tooltip must list "point -7,9 %" twice rather than
  // merge them.
  if (kind == QStringLiteral("à examiner")) {
    for (int i = 0; i < 2; ++i) {
      Artefact artefact;
      artefact.kind = ArtefactKind::Point;
      artefact.contrastPct = -7.9;
      result.artefacts.push_back(artefact);
    }
  }
  // The figure of 2 % is left in place, so the reason alone has to make the image not evaluable.
  if (kind == QStringLiteral("non évaluable"))
    result.notEvaluableReason = "aucun champ exposé";
  return result;
}

// A relative deviation is in percent of the reference: 1130 against 1000 gives 13, over the 10
// allowed. In points it is the plain difference: 2 against 9 gives 7, over the 5 allowed. A
// relative reference must not be zero, since it divides.
BaselineDeviation deviation(const char* quantity, double value, double reference, Criterion criterion = Criterion::Relative) {
  BaselineDeviation d;
  d.quantity = quantity;
  d.criterion = criterion;
  d.value = value;
  d.reference = reference;
  d.tolerance = criterion == Criterion::Relative ? 10.0 : 5.0;
  // The size of the change without its sign: the "+13,0 %" and "-12,0 %" expected below have to
  // come from the value and the reference.
  d.deviation = criterion == Criterion::Relative ? std::abs(value - reference) / std::abs(reference) * 100.0
                                                 : std::abs(value - reference);
  // Strictly greater, so a deviation equal to its tolerance is still within.
  d.result = d.deviation > d.tolerance ? BaselineDeviation::Result::Beyond : BaselineDeviation::Result::Within;
  return d;
}

// The comparison with the reference: "none" (no reference yet), "within", "ROI 1 +13" (13 %
// above), "two below", "kV".
std::optional<BaselineComparison> comparisonOf(const QString& kind) {
  // No value at all, which differs from a comparison without deviations: here the tooltip takes
  // the text of noComparison.
  if (kind == QStringLiteral("none"))
    return std::nullopt;
  BaselineComparison comparison;
  // Deviations of 0.5 %, 1 % and 1 point, all within. Their order matters, as the kinds below
  // replace entries 0 and 2 by position.
  comparison.deviations = {deviation("ROI 1 moyenne", 1005.0, 1000.0), deviation("PV moyenne", 990.0, 1000.0),
                           deviation("Écart PV max", 3.0, 2.0, Criterion::Points)};
  if (kind == QStringLiteral("ROI 1 +13"))
    comparison.deviations[0] = deviation("ROI 1 moyenne", 1130.0, 1000.0);
  if (kind == QStringLiteral("two below")) {
    // 880 against 1000 is 12 % below, and 2 against 9 is 7 points below. With two entries beyond,
    // the badge names the first and counts the other.
    comparison.deviations[0] = deviation("ROI 1 moyenne", 880.0, 1000.0);
    comparison.deviations[2] = deviation("Écart PV max", 2.0, 9.0, Criterion::Points);
  }
  // The three deviations stay within tolerance, so this warning alone has to turn the badge to
  // failing.
  if (kind == QStringLiteral("kV"))
    comparison.warnings.push_back("kV différent de la référence (30 au lieu de 28)");
  return comparison;
}

}  // namespace

class TestJudgmentBadge : public QObject {
  Q_OBJECT

private slots:
  void badge_data();
  void badge();
  void nothingShown();
  void aVolumeNamesItsPlane_data();
  void aVolumeNamesItsPlane();
};

// The first three columns build the image, the last four are what the badge must give for it. Each
// row streams its values in the order of the columns, and Qt Test checks their types as they come.
void TestJudgmentBadge::badge_data() {
  QTest::addColumn<QString>("uniformity");
  QTest::addColumn<QString>("comparison");
  QTest::addColumn<int>("missed");
  QTest::addColumn<VerdictTone>("tone");
  QTest::addColumn<QString>("colour");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("tooltip");
  QTest::newRow("conforming") << "conforme" << "within" << 0 << VerdictTone::Conforming << "#c8ebc8"
                              << typed("Conforme") << typed("Homogénéité~: Conforme\nRéférence~: dans la tolérance");
  QTest::newRow("uniformity non-conforming")
      << "non conforme" << "within" << 0 << VerdictTone::Failing << "#f5c3c3" << typed("Homogénéité~: Non conforme")
      << typed("écart de PV 16,0 % > 15,0 %\nRéférence~: dans la tolérance");
  QTest::newRow("reproducibility out of tolerance")
      << "conforme" << "ROI 1 +13" << 0 << VerdictTone::Failing << "#f5c3c3"
      << typed("Hors tolérance~: ROI 1 moyenne +13,0 %")
      << typed("Homogénéité~: Conforme\nRéférence~: hors tolérance~: ROI 1 moyenne +13,0 %");
  QTest::newRow("both") << "non conforme" << "ROI 1 +13" << 0 << VerdictTone::Failing << "#f5c3c3"
                        << typed("Homogénéité~: Non conforme~; Hors tolérance~: ROI 1 moyenne +13,0 %")
                        << typed("écart de PV 16,0 % > 15,0 %\nRéférence~: hors tolérance~: ROI 1 moyenne +13,0 %");
  // The badge is short, so it holds the first deviation and "(et 1 autre)", while the tooltip
  // spells out both.
  QTest::newRow("below, two beyond") << "conforme" << "two below" << 0 << VerdictTone::Failing << "#f5c3c3"
                                     << typed("Hors tolérance~: ROI 1 moyenne -12,0 % (et 1 autre)")
                                     << typed("Homogénéité~: Conforme\nRéférence~: hors tolérance~: ROI 1 moyenne "
                                              "-12,0 %, Écart PV max -7,0 points");
  QTest::newRow("kV changed") << "conforme" << "kV" << 0 << VerdictTone::Failing << "#f5c3c3"
                              << typed("kV différent de la référence (30 au lieu de 28)")
                              << typed("Homogénéité~: Conforme\nRéférence~: kV différent de la référence (30 au lieu "
                                       "de 28)");
  QTest::newRow("conforming, to look at")
      << "à examiner" << "within" << 0 << VerdictTone::ToExamine << "#ffd27d"
      << typed("Homogénéité~: Conforme, à examiner~: 2 artefacts")
      << typed("artefacts à examiner~: 2 (point -7,9 %, point -7,9 %)\nRéférence~: dans la tolérance");
  // To look at, and beyond the reference: the failure wins the colour, both are named.
  QTest::newRow("to look at, out of tolerance")
      << "à examiner" << "ROI 1 +13" << 0 << VerdictTone::Failing << "#f5c3c3"
      << typed("Homogénéité~: Conforme, à examiner~: 2 artefacts~; Hors tolérance~: ROI 1 moyenne +13,0 %")
      << typed("artefacts à examiner~: 2 (point -7,9 %, point -7,9 %)\nRéférence~: hors tolérance~: ROI 1 moyenne "
               "+13,0 %");
  QTest::newRow("not evaluable") << "non évaluable" << "none" << 0 << VerdictTone::NotEvaluable << "#d7d7d7"
                                 << typed("Homogénéité~: Non évaluable")
                                 << typed("aucun champ exposé\nRéférence~: Aucune référence.");
  // Only the uniformity was judged: the badge says so, not a plain "Conforme".
  QTest::newRow("no reference yet") << "conforme" << "none" << 0 << VerdictTone::Conforming << "#c8ebc8"
                                    << typed("Homogénéité~: Conforme")
                                    << typed("Homogénéité~: Conforme\nRéférence~: Aucune référence.");
  QTest::newRow("missed week") << "conforme" << "within" << 1 << VerdictTone::Failing << "#f5c3c3"
                               << typed("Contrôle manquant~: semaine du 03/08/2026 au 09/08/2026")
                               << typed("Homogénéité~: Conforme\nRéférence~: dans la tolérance\nProgramme de "
                                        "contrôle~: contrôle manquant~: semaine du 03/08/2026 au 09/08/2026");
  // The badge gives the count and the latest week, the tooltip lists the weeks from the oldest.
  QTest::newRow("two missed weeks") << "conforme" << "within" << 2 << VerdictTone::Failing << "#f5c3c3"
                                    << typed("Contrôles manquants~: 2, dernier~: semaine du 10/08/2026 au 16/08/2026")
                                    << typed("Homogénéité~: Conforme\nRéférence~: dans la tolérance\nProgramme de "
                                             "contrôle~: contrôle manquant~: semaine du 03/08/2026 au 09/08/2026, "
                                             "semaine du 10/08/2026 au 16/08/2026");
}

void TestJudgmentBadge::badge() {
  QFETCH(QString, uniformity);
  QFETCH(QString, comparison);
  QFETCH(int, missed);
  QFETCH(VerdictTone, tone);
  QFETCH(QString, colour);
  QFETCH(QString, text);
  QFETCH(QString, tooltip);
  // Kept in a local of its own because JudgmentParts holds a pointer to it: it must live until
  // judgmentBadge() has returned.
  const UniformityResult result = uniformityOf(uniformity);
  JudgmentParts parts;
  parts.uniformity = &result;
  parts.comparison = comparisonOf(comparison);
  parts.noComparison = QStringLiteral("Aucune référence.");
  // Week 0 runs from 3 to 9 August 2026, week 1 from 10 to 16 August. The periods go in from the
  // oldest, and "dernier" in the badge is the last one pushed.
  for (int week = 0; week < missed; ++week)
    parts.missedPeriods.push_back({QDate(2026, 8, 3).addDays(7 * week), QDate(2026, 8, 9).addDays(7 * week)});
  const JudgmentBadge badge = judgmentBadge(parts);
  QCOMPARE(badge.text, text);
  QCOMPARE(badge.tooltip, tooltip);
  QCOMPARE(badge.tone, tone);
  QCOMPARE(badge.colour, colour);
  // No line of the badge starts with a colon: every colon is held to its word.
  QVERIFY2(!badge.text.contains(QStringLiteral(" :")), qPrintable(badge.text));
}

// With nothing judged, neither uniformity nor comparison nor missed period, the badge must be
// empty rather than grey or conforming.
void TestJudgmentBadge::nothingShown() {
  const JudgmentBadge badge = judgmentBadge(JudgmentParts());
  QVERIFY(badge.text.isEmpty());
  QVERIFY(badge.tooltip.isEmpty());
}

// As in badge(), the short "Conforme" needs a comparison within tolerance. Without one, or when
// the uniformity fails, the text starts with what was judged, and the plane or projection comes
// last.
void TestJudgmentBadge::aVolumeNamesItsPlane_data() {
  QTest::addColumn<bool>("projections");
  QTest::addColumn<QString>("uniformity");
  QTest::addColumn<QString>("comparison");
  QTest::addColumn<QString>("text");
  QTest::newRow("a conforming plane, no reference yet")
      << false << "conforme" << "none" << typed("Homogénéité de l'image reconstruite~: Conforme, plan 23 (22,5 mm)");
  QTest::newRow("a failing plane") << false << "non conforme" << "within"
                                   << typed("Homogénéité de l'image reconstruite~: Non conforme, plan 23 (22,5 mm)");
  QTest::newRow("a plane within its reference") << false << "conforme" << "within"
                                                << typed("Conforme, plan 23 (22,5 mm)");
  QTest::newRow("the central projection") << true << "conforme" << "none"
                                          << typed("Homogénéité~: Conforme, projection 8 (0,0°)");
}

void TestJudgmentBadge::aVolumeNamesItsPlane() {
  QFETCH(bool, projections);
  QFETCH(QString, uniformity);
  QFETCH(QString, comparison);
  QFETCH(QString, text);
  const UniformityResult result = uniformityOf(uniformity);
  StackExamination stack;
  stack.stack = projections ? FrameStack::Projections : FrameStack::Planes;
  // An index from 0, while the badge counts from 1: 22 reads "plan 23" and 7 reads "projection 8".
  // The position beside it is in millimetres for a plane and in degrees for a projection.
  stack.chosen = projections ? 7 : 22;
  stack.position = projections ? 0.0 : 22.5;
  JudgmentParts parts;
  parts.uniformity = &result;
  parts.stack = &stack;
  parts.comparison = comparisonOf(comparison);
  const JudgmentBadge badge = judgmentBadge(parts);
  QCOMPARE(badge.text, text);
  // The tone is the image's judgment, whatever the plane.
  parts.stack = nullptr;
  // The same parts are judged again without the stack, so any difference in tone could come only
  // from the plane.
  QCOMPARE(badge.tone, judgmentBadge(parts).tone);
}

// A main without a GUI application: the model needs no display.
QTEST_GUILESS_MAIN(TestJudgmentBadge)
#include "test_judgment_badge.moc"
