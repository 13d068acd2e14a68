// The settings of falvane.ini as the "Réglages" dialog edits them: the line editor, the table of
// settings against the programs' own readers, and the model of the dialog.
#include "admission.h"
#include "exclusion_zones.h"
#include "falvane_error.h"
#include "history_settings.h"
#include "ini_text.h"
#include "reception_settings.h"
#include "report_settings.h"
#include "settings_model.h"
#include "tomosynthesis_settings.h"
#include "uniformity_settings.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The lines of a text with their ends, as they are in the file.
std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, next - start));
    start = next;
  }
  return lines;
}

// The problems the program's own reader of the section says about the file.
std::vector<std::string> readerProblems(const std::string& section, const std::string& path) {
  std::vector<std::string> problems;
  if (section == "uniformite")
    readUniformitySettings(path, problems);
  else if (section == "admission")
    readAdmissionSettings(path, problems);
  else if (section == "historique")
    readHistorySettings(path, problems);
  else if (section == "rapport")
    readReportSettings(path, problems);
  else if (section == "tomosynthese")
    readTomosynthesisSettings(path, problems);
  else
    readNodeSettings(path, problems);
  return problems;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

const QLocale kFrench(QLocale::French, QLocale::France);

}  // namespace

class TestSettings : public QObject {
  Q_OBJECT

  QTemporaryDir folder;
  std::string path() const { return (folder.path() + QStringLiteral("/réglages é/falvane.ini")).toStdString(); }

private slots:
  // A zone drawn in the window is written into the user's file without losing its comments, its
  // other sections or its mode; a zone already written in either key form is replaced, not doubled.
  void zonesKeepTheFile() {
    const std::string before = "; mes réglages\n[uniformite]\nroi_mm=10 ; commentaire\n\n[zones_exclues]\n"
                               "; x1,y1,x2,y2\nSN42\\PL01=-12.5,200,-2.5,215\nSN%E942/PL02=1,2,3,4\n\n[autre]\nclé=é\n";
    writeBytes(path(), before);
    ::chmod(path().c_str(), 0600);
    QVERIFY(writeDetectorZones(path(), "SN42/PL01", {{1.5, 2, 3, 4.25}, {5, 6, 7, 8}}));
    QVERIFY(writeDetectorZones(path(), "SNé42/PL02", {}));
    QVERIFY(writeDetectorZones(path(), "Plaque é/3", {{0, 0, 10, 10}}));
    const std::string after = readBytes(path());
    QCOMPARE(QString::fromStdString(after),
             QString::fromUtf8("; mes réglages\n[uniformite]\nroi_mm=10 ; commentaire\n\n[zones_exclues]\n"
                               "; x1,y1,x2,y2\nSN42\\PL01=\"1.5,2,3,4.25 | 5,6,7,8\"\nPlaque%20%E9\\3=\"0,0,10,10\"\n\n"
                               "[autre]\nclé=é\n"));
    QCOMPARE(modeOf(path()), mode_t(0600));
    std::vector<std::string> problems;
    const ExclusionZones zones = readExclusionZones(path(), problems);
    QVERIFY(problems.empty());
    QCOMPARE(zones.byDetector.size(), std::size_t(2));
    QCOMPARE(zones.byDetector.at("SN42/PL01"), (std::vector<ExclusionZone>{{1.5, 2, 3, 4.25}, {5, 6, 7, 8}}));
    QCOMPARE(zones.byDetector.at("Plaque é/3"), (std::vector<ExclusionZone>{{0, 0, 10, 10}}));
  }

  void init() {
    QVERIFY(folder.isValid());
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
    std::filesystem::remove(path());
  }

  // Every setting's field shows its reader's default, and the readers take every default.
  void defaultsAreTheReaders() {
    SettingsModel model(settingTable(), kFrench);
    model.load(path());  // no file
    const struct {
      const char* section;
      const char* key;
      const char* shown;
    } cases[] = {{"uniformite", "roi_mm", "10"},         {"uniformite", "tolerance_pv", "15"},
                 {"uniformite", "isolated_max", ""},      {"uniformite", "artefacts_non_conformes", "non"},
                 {"admission", "cr", "non"},              {"historique", "tolerance", "10"},
                 {"historique", "tolerance_points", "5"}, {"historique", "enregistrer", "oui"},
                 {"reception", "port", "11112"},          {"reception", "aet", "FALVANE"},
                 {"reception", "espace_libre_min", "1024"}, {"alertes", "securite", "starttls"},
                 {"alertes", "verification", "3600"},     {"alertes", "expediteur", "falvane@localhost"}};
    for (const auto& c : cases) {
      const int index = model.indexOf(c.section, c.key);
      QVERIFY2(index >= 0, c.key);
      QCOMPARE(model.shown(index), QString::fromUtf8(c.shown));
      QCOMPARE(model.defaultShown(index), QString::fromUtf8(c.shown));
      QVERIFY(model.valid(index));
    }
    QCOMPARE(model.shown(model.indexOf("rapport", "protocole")), QString::fromUtf8(kDefaultProtocol));
    QVERIFY(!model.changed());
    QVERIFY(!model.canSave());
    // A file with every default written: no reader refuses one.
    std::string text;
    for (const SettingSection& section : settingSections()) {
      text += "[" + section.name + "]\n";
      for (int i = 0; i < model.count(); ++i)
        if (model.setting(i).section == section.name && !model.fileText(i).isEmpty())
          text += model.setting(i).key + "=" + IniText::encodedValue(model.fileText(i).toStdString()) + "\n";
    }
    writeBytes(path(), text);
    for (const SettingSection& section : settingSections()) {
      const std::vector<std::string> problems = readerProblems(section.name, path());
      QVERIFY2(problems.empty(), problems.empty() ? "" : problems.front().c_str());
    }
    // Each [uniformite] number has a setting, with the range of the uniformity's reader.
    for (const std::string& key : uniformitySettingKeys())
      QVERIFY2(model.indexOf("uniformite", key) >= 0, key.c_str());
    QCOMPARE(model.setting(model.indexOf("uniformite", "step_mm")).rule, QStringLiteral("un nombre de 0,5 à 100"));
    QCOMPARE(model.setting(model.indexOf("reception", "associations_max")).rule,
             QStringLiteral("un nombre entier de 1 à 256"));
  }

  // What the field takes is what the program's reader takes.
  void typedValueCheckedAsTheReaderDoes_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    const auto row = [](const char* section, const char* key, const char* typed, bool taken) {
      QTest::addRow("%s %s «%s»", section, key, typed) << section << key << QString::fromUtf8(typed) << taken;
    };
    row("uniformite", "roi_mm", "1", true);
    row("uniformite", "roi_mm", "0,99", false);
    row("uniformite", "roi_mm", "100", true);
    row("uniformite", "roi_mm", "100,5", false);
    row("uniformite", "step_mm", "0,5", true);
    row("uniformite", "step_mm", "0.4", false);
    row("uniformite", "offset", "-1000000", true);
    row("uniformite", "offset", "-1000001", false);
    row("uniformite", "min_field_cm2", "2001", false);
    row("uniformite", "pixel_pct", "abc", false);
    row("uniformite", "artefacts_non_conformes", "oui", true);
    row("uniformite", "artefacts_non_conformes", "peut-être", false);
    row("admission", "cr", "oui", true);
    row("admission", "cr", "vrai", false);
    row("historique", "tolerance", "7,5", true);
    row("historique", "tolerance", "-1", false);
    row("historique", "base", "postgresql://qc@serveur:5432/qc", true);
    row("historique", "base", "mysql://qc@serveur/qc", false);
    row("admission", "tomosynthese", "non", true);
    row("tomosynthese", "plan_mm", "30,5", true);
    row("tomosynthese", "plan_mm", "250", false);
    row("tomosynthese", "epaisseur_bloc_mm", "0", false);
    row("tomosynthese", "tolerance_plan_pct", "0,1", true);
    row("tomosynthese", "tolerance_projection_pct", "0,05", false);
    row("rapport", "tableau_de_bord", "/srv/qc/état", true);
    row("rapport", "tableau_de_bord", "qc/état", false);
    row("reception", "port", "65535", true);
    row("reception", "port", "65536", false);
    row("reception", "port", "104,5", false);
    row("reception", "associations_max", "0", false);
    row("reception", "taille_max", "0,001", true);
    row("reception", "taille_max", "0", false);
    row("reception", "aet", "MAMMO_QC", true);
    row("reception", "aet", "UN_TITRE_TROP_LONG", false);
    row("reception", "adresse", "a b", false);
    row("reception", "nom", "FALVANE@poste3", true);
    row("reception", "nom", "A,B", false);
    row("reception", "appelants", "MAMMO1, MAMMO2", true);
    row("reception", "appelants", "MAMMO1, UN_TITRE_TROP_LONG", false);
    row("reception", "stockage", "/srv/qc é", true);
    row("reception", "stockage", "relatif/qc", false);
    row("alertes", "securite", "tls", true);
    row("alertes", "securite", "ssl", false);
    row("alertes", "verification", "604800", true);
    row("alertes", "verification", "604801", false);
    row("alertes", "bureau", "non", true);
  }
  void typedValueCheckedAsTheReaderDoes() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    SettingsModel model(settingTable(), kFrench);
    model.load(path());
    const int index = model.indexOf(section.toStdString(), key.toStdString());
    QVERIFY(index >= 0);
    model.type(index, typed);
    QCOMPARE(model.valid(index), taken);
    QCOMPARE(model.canSave(), taken);
    if (!taken)
      QCOMPARE(model.problem(index), model.setting(index).rule);
    // The reader, given the file's text, says the same.
    writeBytes(path(), "[" + section.toStdString() + "]\n" + key.toStdString() + "=" +
                           IniText::encodedValue(model.fileText(index).toStdString()) + "\n");
    QCOMPARE(readerProblems(section.toStdString(), path()).empty(), taken);
    if (!taken)
      QVERIFY_EXCEPTION_THROWN(model.save(path()), FalvaneError);
  }

  // Saving touches only the lines of the settings changed: comments, blank lines, unknown keys
  // and sections, accents, line ends and a last line without its end are kept byte for byte.
  void untouchedLinesKept_data() {
    QTest::addColumn<QByteArray>("original");
    const std::string body =
        "; Réglages du service de radiologie\n"
        "[uniformite]\n"
        "roi_mm = 10 ; le côté des carrés\n"
        "step_mm=5\n"
        "; isolated_max=50\n"
        "inconnue=valeur é\n"
        "\n"
        "[zones_exclues]\n"
        "SN42\\PL01=-12.5,200,-2.5,215\n"
        "\n"
        "[section_inconnue]\n"
        "clé=« valeur accentuée »\n"
        "\n"
        "[rapport]\n"
        "physicien=Hélène Lefèvre\n";
    std::string crlf;
    for (const char c : body)
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    QTest::newRow("LF") << QByteArray::fromStdString(body);
    QTest::newRow("CRLF") << QByteArray::fromStdString(crlf);
    QTest::newRow("no final end") << QByteArray::fromStdString(body.substr(0, body.size() - 1));
    QTest::newRow("CRLF, no final end") << QByteArray::fromStdString(crlf.substr(0, crlf.size() - 2));
  }
  void untouchedLinesKept() {
    QFETCH(QByteArray, original);
    writeBytes(path(), original.toStdString());
    SettingsModel model(settingTable(), kFrench);
    model.load(path());
    QCOMPARE(model.shown(model.indexOf("uniformite", "roi_mm")), QStringLiteral("10"));
    QCOMPARE(model.shown(model.indexOf("rapport", "physicien")), QStringLiteral("Hélène Lefèvre"));
    model.type(model.indexOf("uniformite", "roi_mm"), QStringLiteral("12,5"));        // a line edited
    model.type(model.indexOf("uniformite", "tolerance_pv"), QStringLiteral("7,5"));  // a key added
    model.type(model.indexOf("alertes", "smtp"), QStringLiteral("smtp.hôpital.fr"));  // a section added
    model.type(model.indexOf("rapport", "operateur"), QStringLiteral("Zoé"));
    QVERIFY(model.canSave());
    model.save(path());
    QVERIFY(!model.changed());

    const std::string end = original.contains("\r\n") ? "\r\n" : "\n";
    // The file expected, line by line from the original: the edited line keeps its blanks and
    // its comment, each new key goes at the end of its section, the new section at the end.
    std::vector<std::string> expected = linesOf(original.toStdString());
    const std::string& last = expected.back();
    if (last.size() < end.size() || last.compare(last.size() - end.size(), end.size(), end) != 0)
      expected.back() += end;  // a last line without its end gets one when a line follows it
    const auto insertAfter = [&](const std::string& line, const std::string& inserted) {
      const auto at = std::find(expected.begin(), expected.end(), line + end);
      QVERIFY(at != expected.end());
      expected.insert(at + 1, inserted + end);
    };
    *std::find(expected.begin(), expected.end(), "roi_mm = 10 ; le côté des carrés" + end) =
        "roi_mm = 12.5 ; le côté des carrés" + end;
    insertAfter("inconnue=valeur é", "tolerance_pv=7.5");
    insertAfter("physicien=Hélène Lefèvre", "operateur=Zoé");
    expected.insert(expected.end(), {end, "[alertes]" + end, "smtp=smtp.hôpital.fr" + end});
    QCOMPARE(linesOf(readBytes(path())), expected);

    // The programs' own readers take the new values, and what they did not know is still there.
    std::vector<std::string> problems;
    const UniformitySettings uniformity = readUniformitySettings(path(), problems);
    QCOMPARE(uniformity.roiMm, 12.5);
    QCOMPARE(uniformity.tolerancePv, 7.5);
    QCOMPARE(uniformity.stepMm, 5.0);
    problems.clear();
    QCOMPARE(readNodeSettings(path(), problems).alerts.smtpHost, std::string("smtp.hôpital.fr"));
    QVERIFY(problems.empty());
    const ReportSettings report = readReportSettings(path(), problems);
    QCOMPARE(report.operatorName, std::string("Zoé"));
    QCOMPARE(report.physicistName, std::string("Hélène Lefèvre"));
    const ExclusionZones zones = readExclusionZones(path(), problems);
    QCOMPARE(zones.byDetector.at("SN42/PL01").size(), std::size_t(1));
    QCOMPARE(zones.byDetector.at("SN42/PL01").front().x1, -12.5);
  }

  // A decimal comma is typed and shown on a French desktop; the file has a point.
  void decimalCommaOnAFrenchDesktop() {
    writeBytes(path(), "[uniformite]\nstep_mm=0.5\n");
    SettingsModel model(settingTable(), kFrench);
    model.load(path());
    const int step = model.indexOf("uniformite", "step_mm");
    QCOMPARE(model.shown(step), QStringLiteral("0,5"));
    model.type(step, QStringLiteral("2,25"));
    QCOMPARE(model.fileText(step), QStringLiteral("2.25"));
    model.save(path());
    QCOMPARE(readBytes(path()), std::string("[uniformite]\nstep_mm=2.25\n"));
    std::vector<std::string> problems;
    QCOMPARE(readUniformitySettings(path(), problems).stepMm, 2.25);
    // Read again, it is shown with the comma.
    SettingsModel again(settingTable(), kFrench);
    again.load(path());
    QCOMPARE(again.shown(step), QStringLiteral("2,25"));
    SettingsModel english(settingTable(), QLocale::c());
    english.load(path());
    QCOMPARE(english.shown(step), QStringLiteral("2.25"));
  }

  // "Rétablir les valeurs par défaut" of one section leaves the others as they are.
  void resetOneSection() {
    writeBytes(path(), "[uniformite]\nroi_mm=20\nisolated_max=50\n[alertes]\nverification=60\n");
    SettingsModel model(settingTable(), kFrench);
    model.load(path());
    model.resetSection("uniformite");
    QCOMPARE(model.shown(model.indexOf("uniformite", "roi_mm")), QStringLiteral("10"));
    QCOMPARE(model.shown(model.indexOf("uniformite", "isolated_max")), QString());
    QCOMPARE(model.shown(model.indexOf("alertes", "verification")), QStringLiteral("60"));
    QVERIFY(model.canSave());
    model.save(path());
    // No limit is no key.
    QCOMPARE(readBytes(path()), std::string("[uniformite]\nroi_mm=10\n[alertes]\nverification=60\n"));
    std::vector<std::string> problems;
    const UniformitySettings uniformity = readUniformitySettings(path(), problems);
    QCOMPARE(uniformity.roiMm, 10.0);
    QVERIFY(std::isinf(uniformity.isolatedMax));
    QCOMPARE(readNodeSettings(path(), problems).alerts.checkSeconds, 60.0);
    QVERIFY(problems.empty());
  }

  // A password is kept only in a file its owner alone may read, and read back as typed.
  void passwordFileOfMode600() {
    writeBytes(path(), "[rapport]\noperateur=Zoé\n");
    ::chmod(path().c_str(), 0644);
    SettingsModel model(settingTable(), kFrench);
    model.load(path());
    model.type(model.indexOf("rapport", "physicien"), QStringLiteral("Hélène"));
    model.save(path());
    QCOMPARE(modeOf(path()), mode_t(0644));  // no password: the file keeps its mode
    QVERIFY(!model.holdsPassword());
    const QString secret = QStringLiteral(" p;a,s\"s é\\x ");
    model.type(model.indexOf("alertes", "mot_de_passe"), secret);
    model.type(model.indexOf("historique", "mot_de_passe"), QStringLiteral("base#1=2"));
    QVERIFY(model.holdsPassword());
    model.save(path());
    QCOMPARE(modeOf(path()), mode_t(0600));
    std::vector<std::string> problems;
    QCOMPARE(readNodeSettings(path(), problems).alerts.password, secret.toStdString());
    QCOMPARE(readHistorySettings(path(), problems).password, std::string("base#1=2"));
    QVERIFY(problems.empty());
    SettingsModel again(settingTable(), kFrench);
    again.load(path());
    QCOMPARE(again.shown(again.indexOf("alertes", "mot_de_passe")), secret);
  }

  // Texts that QSettings would split, cut or unescape are read back whole.
  void specialTextsReadBackWhole() {
    SettingsModel model(settingTable(), kFrench);
    model.load(path());
    const QString protocol = QStringLiteral("Décision ANSM; test 8.6.4, « Homogénéité » \\ fin");
    model.type(model.indexOf("rapport", "protocole"), protocol);
    model.type(model.indexOf("reception", "dossiers"), QStringLiteral("/mnt/qc é,/mnt/b"));
    model.type(model.indexOf("reception", "appelants"), QStringLiteral("MAMMO1, MAMMO2"));
    model.save(path());
    std::vector<std::string> problems;
    QCOMPARE(readReportSettings(path(), problems).protocol, protocol.toStdString());
    const NodeSettings node = readNodeSettings(path(), problems);
    QCOMPARE(node.reception.watchedFolders, (std::vector<std::string>{"/mnt/qc é", "/mnt/b"}));
    QCOMPARE(node.reception.callingAeTitles, (std::vector<std::string>{"MAMMO1", "MAMMO2"}));
    QVERIFY(problems.empty());
  }

  // The line editor alone: a key set twice edits its last line, as QSettings reads the last one.
  void lastOfTwoKeysEdited() {
    IniText ini("[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n");
    ini.set("a", "k", "4");
    QCOMPARE(ini.text(), std::string("[a]\nk=1\n[b]\nk=2\n[a]\nk=4\n"));
    ini.set("a", "n", "5");
    QCOMPARE(ini.text(), std::string("[a]\nk=1\n[b]\nk=2\n[a]\nk=4\nn=5\n"));
    ini.remove("a", "k");
    QCOMPARE(ini.text(), std::string("[a]\n[b]\nk=2\n[a]\nn=5\n"));
    IniText empty("");
    empty.set("c", "x", "y");
    QCOMPARE(empty.text(), std::string("[c]\nx=y\n"));
  }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
