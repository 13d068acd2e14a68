// The "Réglages" dialog in the window's event loop: opened from the menu, within a small screen,
// a value checked as it is typed, the file written as the programs read it.
#include "falvane_window.h"
#include "modal_answerer.h"
#include "reception_settings.h"
#include "settings_dialog.h"
#include "uniformity_settings.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVTKOpenGLNativeWidget.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps the bytes as they lie on disk, so a comparison also covers line endings and
// UTF-8 accents. A file that cannot be opened gives an empty string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the field's text as a user does: everything selected, then typed.
void retype(QLineEdit* edit, const QString& text) {
  // The text goes in as key events, not through setText, so the dialog reacts to each key as it
  // would for a user. Backspace on the selection empties the field first.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

}  // namespace

class TestSettingsDialog : public QObject {
  Q_OBJECT

private slots:
  void openedFromTheMenuAndSaved() {
    WindowFixture fixture;
    // A comment, an accented key and a section unknown to the programs: saving has to leave them
    // as they are.
    const std::string original = "; réglages du service\n[uniformite]\nroi_mm=10\n\n[inconnue]\nclé=é\n";
    fixture.writeSettings(original);
    fixture.show();
    ModalAnswerer answerer;
    bool handled = false;
    // The handler is set before the menu action is triggered, because its checks run while the
    // dialog is open. A QVERIFY that fails in here leaves the lambda only, and handled tells the
    // test that the right dialog was reached.
    answerer.handleDialog([&](QWidget* widget) {
      auto* dialog = qobject_cast<SettingsDialog*>(widget);
      QVERIFY(dialog);
      handled = true;
      QCOMPARE(dialog->windowTitle(), QStringLiteral("Réglages"));
      // Within a screen of 1024 x 768, whatever tab is shown.
      for (int tab = 0; tab < dialog->tabs()->count(); ++tab) {
        dialog->tabs()->setCurrentIndex(tab);
        QVERIFY(dialog->minimumSizeHint().width() <= 1024 && dialog->minimumSizeHint().height() <= 768);
      }
      QVERIFY(dialog->frameGeometry().width() <= 1024 && dialog->frameGeometry().height() <= 768);
      // The loop above leaves the last tab current; the first is shown again before its field is
      // typed in.
      dialog->tabs()->setCurrentIndex(0);
      auto* roi = qobject_cast<QLineEdit*>(dialog->field("uniformite", "roi_mm"));
      QVERIFY(roi);
      QCOMPARE(roi->text(), QStringLiteral("10"));
      QVERIFY(!dialog->saveButton()->isEnabled());  // nothing changed
      // 200 lies above the range of 1 to 100: the field is marked, the hint gives the range and
      // saving stays disabled although the text has changed.
      retype(roi, QStringLiteral("200"));
      QVERIFY(!dialog->saveButton()->isEnabled());
      QVERIFY(roi->property("refused").toBool());
      QVERIFY(dialog->hint("uniformite", "roi_mm")->text().contains(QStringLiteral("un nombre de 1 à 100")));
      QVERIFY(dialog->hint("uniformite", "roi_mm")->text().startsWith(QStringLiteral("Valeur refusée")));
      // The comma is accepted as the decimal sign, and the refusal is lifted as soon as the value
      // is valid.
      retype(roi, QStringLiteral("12,5"));
      QVERIFY(!roi->property("refused").toBool());
      QVERIFY(dialog->saveButton()->isEnabled());
      QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
      // Once saved, the fields match the file again, so there is nothing left to save. The dialog
      // stays open and is closed by reject below.
      QVERIFY(!dialog->saveButton()->isEnabled());
      QVERIFY(dialog->status()->text().startsWith(QStringLiteral("Réglages enregistrés")));
      dialog->reject();
    });
    fixture.window().form()->actionReglages->trigger();
    QVERIFY(handled);
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    // Only the value of roi_mm differs from the original text: 12,5 as typed is written 12.5, and
    // the rest is kept byte for byte.
    QCOMPARE(readBytes(fixture.folder + "/config/falvane/falvane.ini"),
             std::string("; réglages du service\n[uniformite]\nroi_mm=12.5\n\n[inconnue]\nclé=é\n"));
    // The window measures with the new value from now on.
    QCOMPARE(fixture.window().getExaminationSettings().uniformity.roiMm, 12.5);
  }

  void passwordKeptInAFileOfMode600() {
    QTemporaryDir folder;
    // The subfolder does not exist yet in the temporary folder, so saving has to create it along
    // with the file.
    const std::string path = (folder.path() + QStringLiteral("/falvane/falvane.ini")).toStdString();
    SettingsDialog dialog(path, [] {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.tabs()->setCurrentIndex(5);
    auto* password = qobject_cast<QLineEdit*>(dialog.field("alertes", "mot_de_passe"));
    QVERIFY(password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(qobject_cast<QLineEdit*>(dialog.field("historique", "mot_de_passe"))->echoMode(), QLineEdit::Password);
    // The semicolon, comma and quote could pass for a comment, a list or a quoted value in an ini
    // file; the reading below must give back the same characters.
    retype(password, QStringLiteral("s3cret;x,y\"z"));
    auto* security = qobject_cast<QComboBox*>(dialog.field("alertes", "securite"));
    QVERIFY(security);
    // No file exists yet, so this is the default choice, compared by its data rather than by the
    // label shown.
    QCOMPARE(security->currentData().toString(), QStringLiteral("starttls"));
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    struct stat status {};
    QCOMPARE(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for the others.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QVERIFY(dialog.status()->text().contains(QStringLiteral("mode 600")));
    std::vector<std::string> problems;
    QCOMPARE(readNodeSettings(path, problems).alerts.password, std::string("s3cret;x,y\"z"));
    QVERIFY(problems.empty());
  }

  void decimalCommaResetAndUnits() {
    // The default locale holds for the whole process, so it is set before the dialog is built and
    // put back to the system's at the end.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    QTemporaryDir folder;
    const std::string path = (folder.path() + QStringLiteral("/falvane.ini")).toStdString();
    // The temporary stream is closed at the end of the statement, so the dialog reads a complete
    // file. Both uniformity values differ from their defaults (5 and 10), which makes the reset
    // visible.
    std::ofstream(path) << "[uniformite]\nstep_mm=0.5\nroi_mm=20\n[admission]\ncr=oui\n";
    int unitsOpened = 0;
    SettingsDialog dialog(path, [&] { ++unitsOpened; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* step = qobject_cast<QLineEdit*>(dialog.field("uniformite", "step_mm"));
    QCOMPARE(step->text(), QStringLiteral("0,5"));
    QVERIFY(dialog.hint("uniformite", "step_mm")->text().contains(QStringLiteral("un nombre de 0,5 à 100")));
    QVERIFY(qobject_cast<QCheckBox*>(dialog.field("admission", "cr"))->isChecked());
    QTest::mouseClick(dialog.resetButton("uniformite"), Qt::LeftButton);
    QCOMPARE(step->text(), QStringLiteral("5"));
    QCOMPARE(qobject_cast<QLineEdit*>(dialog.field("uniformite", "roi_mm"))->text(), QStringLiteral("10"));
    QVERIFY(qobject_cast<QCheckBox*>(dialog.field("admission", "cr"))->isChecked());  // another section
    // A value typed after the reset replaces the default in that field, while roi_mm keeps the 10
    // the reset gave it.
    retype(step, QStringLiteral("2,5"));
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    std::vector<std::string> problems;
    const UniformitySettings read = readUniformitySettings(path, problems);
    QCOMPARE(read.stepMm, 2.5);
    QCOMPARE(read.roiMm, 10.0);
    // The reset value is written out as roi_mm=10 rather than the line being removed, and the
    // other section is unchanged.
    QCOMPARE(readBytes(path), std::string("[uniformite]\nstep_mm=2.5\nroi_mm=10\n[admission]\ncr=oui\n"));
    QTest::mouseClick(dialog.unitsButton(), Qt::LeftButton);
    QCOMPARE(unitsOpened, 1);
    QLocale::setDefault(QLocale::system());
  }
};

FALVANE_GUI_TEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
