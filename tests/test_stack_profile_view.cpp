// The "Profil" tab through its model alone (no widget, no display): the points, the marks and the
// list under the chart of a volume's planes or of its projections, written in French numbers,
// and the sentence of a 2D image.
#include "stack_profile_view.h"

#include <QTest>

#include <cmath>

namespace {

const QChar nbsp(0x00A0);

// `count` frames from `first` every `step` (mm or degrees): the reference ROI's mean 1000 + 2 i,
// SNR 50 + i / 10, the field's 900 + i and 40 + i / 10; the frames of `departing` beyond the
// tolerance by `departure` % each, and the frame `chosen` analysed.
StackExamination stackOf(FrameStack kind, int count, double first, double step, int chosen,
                         const std::vector<int>& departing, double departure) {
  StackExamination stack;
  stack.stack = kind;
  stack.chosen = chosen;
  stack.position = first + step * chosen;
  stack.tolerancePct = 5.0;
  for (int i = 0; i < count; ++i) {
    StackEntry entry;
    entry.index = i;
    entry.frame = count - 1 - i;
    entry.position = first + step * i;
    entry.roiMean = kind == FrameStack::Planes ? 1000.0 + 2 * i : std::nan("");
    entry.roiSnr = kind == FrameStack::Planes ? 50.0 + i / 10.0 : std::nan("");
    entry.fieldMean = 900.0 + i;
    entry.fieldSnr = 40.0 + i / 10.0;
    entry.departurePct = 0.3;
    for (int d : departing)
      if (d == i) {
        entry.departurePct = departure;
        entry.departs = true;
      }
    stack.profile.push_back(entry);
  }
  return stack;
}

}  // namespace

class TestStackProfileView : public QObject {
  Q_OBJECT

private slots:
  void pointsFollowTheQuantityChosen_data();
  void pointsFollowTheQuantityChosen();
  void marksAndListNameTheFramesInFrench_data();
  void marksAndListNameTheFramesInFrench();
  void aTwoDimensionalImageSaysWhyThereIsNoProfile();
};

void TestStackProfileView::pointsFollowTheQuantityChosen_data() {
  QTest::addColumn<bool>("projections");
  QTest::addColumn<bool>("field");
  QTest::addColumn<QString>("meanTitle");
  QTest::addColumn<double>("firstMean");   // of the frame at index 3
  QTest::addColumn<double>("firstSnr");
  QTest::newRow("planes, reference ROI") << false << false << QStringLiteral("Moyenne (ROI de référence)") << 1006.0 << 50.3;
  QTest::newRow("planes, field") << false << true << QStringLiteral("Moyenne (champ)") << 903.0 << 40.3;
  // A projection has no reference ROI: its field is followed whatever is asked.
  QTest::newRow("projections") << true << false << QStringLiteral("Moyenne (champ)") << 903.0 << 40.3;
}

void TestStackProfileView::pointsFollowTheQuantityChosen() {
  QFETCH(bool, projections);
  QFETCH(bool, field);
  QFETCH(QString, meanTitle);
  QFETCH(double, firstMean);
  QFETCH(double, firstSnr);
  const FrameStack kind = projections ? FrameStack::Projections : FrameStack::Planes;
  const StackExamination stack = stackOf(kind, 12, projections ? -12.5 : 0.5, projections ? 2.5 : 1.0, 5, {}, 0);
  const StackProfileView view = stackProfileView(stack, field ? ProfileQuantity::Field : ProfileQuantity::Reference);
  QVERIFY(view.emptyText.isEmpty());
  QCOMPARE(view.planes, !projections);
  QCOMPARE(int(view.points.size()), 12);
  QCOMPARE(view.meanTitle, meanTitle);
  QCOMPARE(view.positionTitle, projections ? QStringLiteral("Angle (°)") : QStringLiteral("Hauteur (mm)"));
  // Each point at its frame's height (or angle), lowest first, with that frame's figures.
  for (int i = 0; i < 12; ++i)
    QCOMPARE(view.points[std::size_t(i)].position, stack.profile[std::size_t(i)].position);
  QCOMPARE(view.points[3].mean, firstMean);
  QCOMPARE(view.points[3].snr, firstSnr);
  QVERIFY(view.analysed.has_value());
  QCOMPARE(view.analysed->position, stack.profile[5].position);
  QCOMPARE(view.analysed->mean, view.points[5].mean);
  QVERIFY(view.departing.empty());
}

void TestStackProfileView::marksAndListNameTheFramesInFrench_data() {
  QTest::addColumn<bool>("projections");
  QTest::addColumn<double>("departure");
  QTest::addColumn<QStringList>("findings");
  QTest::addColumn<QString>("analysed");
  QTest::newRow("a bright plane") << false << 8.04
                                  << QStringList{QStringLiteral("Artefacts de plan (écart aux voisins au-delà de 5,0 %)") +
                                                     nbsp + ":",
                                                 QStringLiteral("plan 4 (3,5 mm)") + nbsp + ": écart +8,0 %",
                                                 QStringLiteral("plan 10 (9,5 mm)") + nbsp + ": écart +8,0 %"}
                                  << QStringLiteral("Plan analysé") + nbsp + ": plan 6 (5,5 mm)";
  QTest::newRow("a dark projection") << true << -12.46
                                     << QStringList{QStringLiteral("Projections anormales (écart aux voisins au-delà de 5,0 %)") +
                                                        nbsp + ":",
                                                    QStringLiteral("projection 4 (-5,0°)") + nbsp + ": écart -12,5 %",
                                                    QStringLiteral("projection 10 (10,0°)") + nbsp + ": écart -12,5 %"}
                                     << QStringLiteral("Projection analysée") + nbsp + ": projection 6 (0,0°)";
}

void TestStackProfileView::marksAndListNameTheFramesInFrench() {
  QFETCH(bool, projections);
  QFETCH(double, departure);
  QFETCH(QStringList, findings);
  QFETCH(QString, analysed);
  const FrameStack kind = projections ? FrameStack::Projections : FrameStack::Planes;
  const StackExamination stack =
      stackOf(kind, 12, projections ? -12.5 : 0.5, projections ? 2.5 : 1.0, 5, {3, 9}, departure);
  const StackProfileView view = stackProfileView(stack, ProfileQuantity::Reference);
  // The departing frames marked on the curve, where their points lie.
  QCOMPARE(int(view.departing.size()), 2);
  QCOMPARE(view.departing[0].position, view.points[3].position);
  QCOMPARE(view.departing[0].mean, view.points[3].mean);
  QCOMPARE(view.departing[1].position, view.points[9].position);
  QCOMPARE(view.findings, findings);
  QCOMPARE(view.analysedText, analysed);
}

void TestStackProfileView::aTwoDimensionalImageSaysWhyThereIsNoProfile() {
  const StackProfileView flat = stackProfileView(std::nullopt, ProfileQuantity::Reference);
  QVERIFY(flat.empty());
  QVERIFY(flat.findings.isEmpty());
  QVERIFY(!flat.analysed);
  QCOMPARE(flat.emptyText, QStringLiteral("Pas de profil") + nbsp +
                               ": l'image n'est pas un volume de tomosynthèse (plans reconstruits ou projections).");
  // A volume examined without its uniformity has no profile either, and says so.
  StackExamination unanalysed = stackOf(FrameStack::Planes, 4, 0.5, 1.0, 1, {}, 0);
  unanalysed.profile.clear();
  const StackProfileView none = stackProfileView(unanalysed, ProfileQuantity::Reference);
  QVERIFY(none.empty());
  QVERIFY(none.emptyText.contains(QStringLiteral("pas été analysée")));
  // A volume within its tolerance says that nothing departs.
  const StackProfileView clean = stackProfileView(stackOf(FrameStack::Planes, 4, 0.5, 1.0, 1, {}, 0),
                                                  ProfileQuantity::Reference);
  QCOMPARE(clean.findings, QStringList{QStringLiteral("Aucun artefact de plan (tolérance 5,0 %)")});
}

QTEST_GUILESS_MAIN(TestStackProfileView)
#include "test_stack_profile_view.moc"
