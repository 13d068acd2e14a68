// The window's "Réception" view: the node's state, the images it took today and this week with
// their verdicts, its alerts, and an image opened in the main list; all read from what the node
// writes, with no node running.
#include "dicom_file.h"
#include "falvane_window.h"
#include "modal_answerer.h"
#include "node_state.h"
#include "reception_list.h"
#include "reception_view.h"
#include "received_storage.h"
#include "window_fixture.h"
#include "window_form.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTableWidget>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

std::string day(int daysBefore) {
  return QDate::currentDate().addDays(-daysBefore).toString(Qt::ISODate).toStdString() + " 09:30:00";
}

// A process id that no process has any more.
long finishedProcess() {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

QStringList column(const QTableWidget* table, int index) {
  QStringList texts;
  for (int row = 0; row < table->rowCount(); ++row)
    texts << table->item(row, index)->text();
  return texts;
}

}  // namespace

class TestReceptionView : public QObject {
  Q_OBJECT

private slots:
  void showsWhatTheNodeWrote();
};

void TestReceptionView::showsWhatTheNodeWrote() {
  WindowFixture fixture;
  fixture.writeRoiFile("set CR et DR(18x24).csv", "ROI,x,y,radius\n1,0,1,0.5\n");
  ModalAnswerer answerer;
  const ScopedEnvironment stateHome("XDG_STATE_HOME", QByteArray::fromStdString(fixture.folder + "/état"));
  const std::string state = fixture.folder + "/état/falvane";
  writeNodeState(state, {true, true, "FALVANE", 11112, static_cast<long>(::getpid()), "2026-12-01 08:00:00"});
  const std::string received = fixture.writeImage("2.25.11.dcm", smallImage());
  std::filesystem::create_directories(state);
  const ReceptionList list(state + "/recus.tsv");
  // Eight days ago (never this week), yesterday (this week unless today is Monday), and today.
  QVERIFY(list.append({day(8), "réseau UNITE1", "2.25.8", "/recus/2.25.8.dcm", "Conforme", "", false}));
  QVERIFY(list.append({day(1), "réseau UNITE1", "2.25.9", "/recus/2.25.9.dcm", "Conforme", "", false}));
  QVERIFY(list.append({day(0), "dossier /partage", "2.25.10", "/recus/2.25.10.dcm", "Non conforme",
                       "homogénéité : Non conforme", true}));
  QVERIFY(list.append({day(0), "réseau UNITE1", "2.25.11", received, "Conforme", "", false}));
  std::filesystem::create_directories(state + "/alertes");
  QVERIFY(writeFileWhole(state + "/alertes/2026-12-01_09-30-00-1-1.envoyee",
                         day(1) + "\nFalvane : contrôle hebdomadaire manquant - site\nCorps\n"));
  QVERIFY(writeFileWhole(state + "/alertes/2026-12-02_09-30-00-1-2.attente",
                         day(0) + "\nFalvane : contrôle qualité en échec - site\nCorps\n"));

  fixture.show();
  FalvaneUI& window = fixture.window();
  window.form()->actionReception->trigger();
  auto* view = qobject_cast<ReceptionView*>(window.receptionWindow());
  QVERIFY(view);
  QVERIFY(QTest::qWaitForWindowExposed(view));
  QCOMPARE(view->stateLabel()->text(),
           QStringLiteral("Nœud DICOM : à l'écoute, titre AE FALVANE, port 11112 (depuis le 2026-12-01 08:00:00)"));
  // Today's, the latest first.
  QCOMPARE(column(view->imageTable(), 2), (QStringList{"2.25.11.dcm", "2.25.10.dcm"}));
  QCOMPARE(column(view->imageTable(), 3), (QStringList{"Conforme", "Non conforme"}));
  view->periodBox()->setCurrentIndex(1);
  const bool yesterdayThisWeek = QDate::currentDate().dayOfWeek() > 1;
  QCOMPARE(view->imageTable()->rowCount(), yesterdayThisWeek ? 3 : 2);
  QCOMPARE(column(view->alertTable(), 1), (QStringList{"En attente d'envoi", "Envoyée"}));
  QCOMPARE(column(view->alertTable(), 2), (QStringList{"Falvane : contrôle qualité en échec - site",
                                                       "Falvane : contrôle hebdomadaire manquant - site"}));

  // The image chosen goes into the main list.
  QVERIFY(!view->openButton()->isEnabled());
  view->imageTable()->selectRow(0);
  QVERIFY(view->openButton()->isEnabled());
  QTest::mouseClick(view->openButton(), Qt::LeftButton);
  QTRY_COMPARE(window.getFiles().size(), std::size_t(1));
  QCOMPARE(window.getFiles()[0]->getPath(), received);

  // Asked again, the same window comes back; a node whose process is gone is said stopped.
  window.form()->actionReception->trigger();
  QCOMPARE(window.receptionWindow(), static_cast<QWidget*>(view));
  writeNodeState(state, {true, true, "FALVANE", 11112, finishedProcess(), "2026-12-01 08:00:00"});
  view->refresh();
  QVERIFY(view->stateLabel()->text().startsWith(QStringLiteral("Nœud DICOM : arrêté")));
  view->close();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
}

FALVANE_GUI_TEST_MAIN(TestReceptionView)
#include "test_reception_view.moc"
