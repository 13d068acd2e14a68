// The department's status page: built from a history written through the program's own API, read
// back by a real browser (Debian's Chromium, headless): the DOM for each unit's status, colour and
// links, the screenshot for the colours actually drawn.
#include "department_page.h"
#include "dicom_fixture.h"
#include "due_periods.h"
#include "history_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const QDate kToday(2026, 3, 18);  // a Wednesday
const QDate kFirstMonday(2025, 12, 1);

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One unit of the test department: its keys, and the ROI 1 mean of each weekly image.
struct TestUnit {
  std::string site, name, serial, plate;
  std::vector<double> means;  // one a week, from kFirstMonday; NaN: no image that week
};

ImageRecord weeklyImage(const TestUnit& unit, int week, double mean, const std::string& folder) {
  ImageRecord record;
  record.sopInstanceUid = "2.25." + std::to_string(std::hash<std::string>()(unit.serial) % 100000) + "." +
                          std::to_string(week + 1);
  record.institution = unit.site;
  record.manufacturer = "Acme";
  record.model = "Mammo 3000";
  record.serialNumber = unit.serial;
  record.detectorId = unit.plate;
  record.acquired = kFirstMonday.addDays(7 * week).toString(Qt::ISODate).toStdString() + "T09:30:00";
  record.kvp = 28;
  record.mas = 50;
  record.anode = "MOLYBDENUM";
  record.filter = "MOLYBDENUM";
  record.columns = 2400;
  record.rows = 3000;
  record.sizeClass = "24x30";
  record.path = folder + "/" + unit.serial + "-" + std::to_string(week) + ".dcm";
  record.circles = {{1, mean, 10.0, mean / 10.0}};
  record.uniformity = ImageRecord::Uniformity{mean, mean / 10.0, 2.0, 3.0, 0, "Conforme", "", "", "", "", 1, {}};
  return record;
}

std::vector<double> weeks(int count, double mean = 1000.0) { return std::vector<double>(count, mean); }

// The department: 16 weeks from kFirstMonday to the week of kToday (week 15).
std::vector<TestUnit> department() {
  std::vector<double> drifted = weeks(16);
  drifted.back() = 1200.0;  // 20 % above its reference, this week
  std::vector<double> stopped = weeks(12);  // nothing after week 11: weeks 12 to 14 missed
  return {
      {"Centre hospitalier Évreux-Vernon", "Salle 1", "SN-OK", "DET-1", weeks(16)},
      {"Centre hospitalier Évreux-Vernon", "Mammo <1> & Co", "SN-ESC", "DET-2", weeks(15)},
      {"Clinique Sainte-Thérèse", "Sénographe B", "SN-NC", "DET-3", drifted},
      {"Clinique Sainte-Thérèse", "Salle 4", "SN-MISS", "DET-4", stopped},
      {"Clinique Sainte-Thérèse", "Ancien", "SN-OFF", "DET-5", weeks(6)},
      {"Clinique Sainte-Thérèse", "Tomo 1", "SN-DBT", "DET-6", weeks(16)},
  };
}

// The tomosynthesis planes of SN-DBT, at their own level (twice its 2D images'): weeks 4 to 12,
// the last 5 % above the first; none since, so that weeks 13 and 14 are missed for that test
// alone.
constexpr int kFirstPlaneWeek = 4, kLastPlaneWeek = 12;

ImageRecord weeklyPlane(int week, const std::string& folder) {
  const TestUnit unit = department().back();
  ImageRecord record = weeklyImage(unit, week, week == kLastPlaneWeek ? 2100.0 : 2000.0, folder);
  record.sopInstanceUid += ".7";
  record.acquired = kFirstMonday.addDays(7 * week + 1).toString(Qt::ISODate).toStdString() + "T10:00:00";
  record.test = kTomosynthesisTest;
  record.plane = 20;
  record.planeHeightMm = 20.5;
  record.path = folder + "/" + unit.serial + "-plan-" + std::to_string(week) + ".dcm";
  return record;
}

// Writes the department's history, the last image's maps of SN-OK beside it (outside the page's
// folder) and a PDF report inside it; returns the history's path.
std::string writeDepartment(const std::string& root) {
  const std::string history = root + "/historique.sqlite", images = root + "/images é";
  fs::create_directories(images);
  HistoryDatabase database;
  if (!database.open(history))
    return {};
  for (const TestUnit& unit : department())
    for (std::size_t week = 0; week < unit.means.size(); ++week)
      if (!database.record(weeklyImage(unit, static_cast<int>(week), unit.means[week], images)))
        return {};
  for (int week = kFirstPlaneWeek; week <= kLastPlaneWeek; ++week)
    if (!database.record(weeklyPlane(week, images)))
      return {};
  for (const UnitEntry& entry : database.units()) {
    const std::string name = entry.serialNumber == "SN-ESC" ? "Mammo <1> & Co"
                             : entry.serialNumber == "SN-OK" ? "Salle 1"
                             : entry.serialNumber == "SN-NC" ? "Sénographe B"
                             : entry.serialNumber == "SN-MISS" ? "Salle 4"
                             : entry.serialNumber == "SN-DBT"  ? "Tomo 1"
                                                               : "Ancien";
    if (!database.setUnit(entry.id, "nom", name))
      return {};
    if (entry.serialNumber == "SN-OFF" && !database.setUnit(entry.id, "en_service", "non"))
      return {};
  }
  std::ofstream(images + "/SN-OK-15-ecart-pv.png") << "png";
  std::ofstream(images + "/SN-OK-15-artefacts.png") << "png";
  return history;
}

// The browser the page is checked in: Debian's Chromium, headless, as root in CI.
QString browser() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

#define REQUIRE_BROWSER()                                                                              \
  do {                                                                                                 \
    if (browser().isEmpty()) {                                                                         \
      if (qgetenv("CI") == "true")                                                                     \
        QFAIL("Chromium is missing (package chromium, see scripts/setup): CI must check the page");    \
      QSKIP("Chromium is missing (package chromium)");                                                 \
    }                                                                                                  \
  } while (false)

// Runs headless Chromium on the page with `arguments` before its URL; its standard output.
QByteArray runBrowser(const std::string& page, const QStringList& arguments, const QSize& window) {
  const std::string profile = makeTempFolder();
  QProcess chromium;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), QString::fromStdString(profile));
  chromium.setProcessEnvironment(environment);
  chromium.setProcessChannelMode(QProcess::SeparateChannels);
  QStringList all = {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--no-first-run"), QStringLiteral("--hide-scrollbars"),
                     QStringLiteral("--user-data-dir=") + QString::fromStdString(profile + "/profil"),
                     QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height())};
  all << arguments << QUrl::fromLocalFile(QString::fromStdString(page)).toString(QUrl::FullyEncoded);
  chromium.start(browser(), all);
  if (!chromium.waitForFinished(120000))
    chromium.kill();
  chromium.waitForFinished(5000);
  fs::remove_all(profile);
  return chromium.readAllStandardOutput();
}

// What the browser lays out of each unit's row, written by a script into a copy of the page (the
// page itself holds none): status text and computed colour, the cell's place, the links.
const char kProbe[] = R"(<script>
const rows = [...document.querySelectorAll('tr[data-appareil]')].map(tr => {
  const cell = tr.querySelector('td.statut'), box = cell.getBoundingClientRect();
  return {etat: tr.dataset.etat, nom: tr.querySelector('.nom').textContent, statut: cell.innerText,
          couleur: getComputedStyle(cell).backgroundColor, affichage: getComputedStyle(cell).display,
          x: box.left, y: box.top, w: box.width, h: box.height,
          liens: [...tr.querySelectorAll('a')].map(a => ({texte: a.textContent, href: a.getAttribute('href'), url: a.href}))};
});
const out = document.createElement('pre');
out.id = 'sonde';
out.textContent = encodeURIComponent(JSON.stringify({largeur: document.documentElement.scrollWidth, rows}));
document.body.appendChild(out);
</script>)";

QJsonObject probe(const std::string& page, const QSize& window) {
  std::string text = readText(page);
  text.insert(text.rfind("</body>"), kProbe);
  const std::string copy = fs::path(page).replace_filename("sonde.html").string();
  std::ofstream(copy) << text;
  const QByteArray dom = runBrowser(copy, {QStringLiteral("--dump-dom")}, window);
  fs::remove(copy);
  const int start = dom.indexOf("<pre id=\"sonde\">"), end = dom.indexOf("</pre>", start);
  if (start < 0 || end < 0)
    return {};
  const QByteArray encoded = dom.mid(start + 16, end - start - 16);
  return QJsonDocument::fromJson(QUrl::fromPercentEncoding(encoded).toUtf8()).object();
}

QJsonObject rowNamed(const QJsonObject& probed, const QString& name) {
  for (const QJsonValue& row : probed.value(QStringLiteral("rows")).toArray())
    if (row.toObject().value(QStringLiteral("nom")).toString() == name)
      return row.toObject();
  return {};
}

// The palette the page's CSS gives each status, as the browser computes it.
QColor stateColour(const QString& state) {
  if (state == QLatin1String("conforme"))
    return QColor(0x1b, 0x7a, 0x33);
  if (state == QLatin1String("non-conforme"))
    return QColor(0xc0, 0x26, 0x2d);
  if (state == QLatin1String("manquant"))
    return QColor(0xc5, 0x5a, 0x00);
  return QColor(0x5f, 0x63, 0x68);  // hors service
}

QString cssColour(const QColor& colour) {
  return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

}  // namespace

class TestDashboard : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void cleanupTestCase();
  void linksArePercentEncoded_data();
  void linksArePercentEncoded();
  void rowsJudgeAsTheHistory_data();
  void rowsJudgeAsTheHistory();
  void pageIsSelfContainedAndEscaped();
  void browserShowsEachUnit_data();
  void browserShowsEachUnit();
  void screenshotHasTheStatusColours();
  void pageFitsAPhone();
  void fiftyUnitsUnderOneMegabyte();

private:
  std::string root, history, folder, page;
};

void TestDashboard::initTestCase() {
  root = makeTempFolder() + "/service é";
  fs::create_directories(root);
  history = writeDepartment(root);
  QVERIFY(!history.empty());
  folder = root + "/tableau de bord é";
  fs::create_directories(folder);
  std::ofstream(folder + "/rapport mars é.pdf") << "%PDF-1.4";
  // The settings name the last report.
  fs::create_directories(root + "/config/falvane");
  std::ofstream(root + "/config/falvane/falvane.ini")
      << "[rapport]\ndernier_rapport=" << folder << "/rapport mars é.pdf\n";
  QProcess report;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(root + "/config"));
  report.setProcessEnvironment(environment);
  report.setProcessChannelMode(QProcess::ForwardedChannels);
  report.start(QStringLiteral(FALVANE_REPORT_PATH),
               {QStringLiteral("--history"), QString::fromStdString(history), QStringLiteral("--today"),
                kToday.toString(Qt::ISODate), QStringLiteral("--dashboard"), QString::fromStdString(folder)});
  QVERIFY(report.waitForFinished(60000));
  QCOMPARE(report.exitCode(), 0);
  page = folder + "/index.html";
  QVERIFY(fs::is_regular_file(page));
  // Written aside and renamed: nothing else left in the folder.
  QCOMPARE(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2L);
}

void TestDashboard::cleanupTestCase() { fs::remove_all(fs::path(root).parent_path()); }

void TestDashboard::linksArePercentEncoded_data() {
  QTest::addColumn<QString>("target");
  QTest::addColumn<QString>("expected");
  QTest::newRow("inside, accents and spaces") << QStringLiteral("{page}/rapports/rapport mars é.pdf")
                                              << QStringLiteral("rapports/rapport%20mars%20%C3%A9.pdf");
  QTest::newRow("inside, colon and hash") << QStringLiteral("{page}/a:b#c?.png") << QStringLiteral("a%3Ab%23c%3F.png");
  QTest::newRow("outside") << QStringLiteral("{root}/images é/x #1.png")
                           << QStringLiteral("file://{rootUrl}/images%20%C3%A9/x%20%231.png");
  QTest::newRow("a sibling folder named like it") << QStringLiteral("{page} 2/x.pdf")
                                                  << QStringLiteral("file://{pageUrl}%202/x.pdf");
}

void TestDashboard::linksArePercentEncoded() {
  QFETCH(QString, target);
  QFETCH(QString, expected);
  const QString pageFolder = QString::fromStdString(folder), rootFolder = QString::fromStdString(root);
  const auto encoded = [](const QString& path) { return QString::fromLatin1(QUrl::toPercentEncoding(path, "/")); };
  target.replace(QStringLiteral("{page}"), pageFolder).replace(QStringLiteral("{root}"), rootFolder);
  expected.replace(QStringLiteral("{rootUrl}"), encoded(rootFolder)).replace(QStringLiteral("{pageUrl}"), encoded(pageFolder));
  QCOMPARE(QString::fromStdString(pageLink(folder, target.toStdString())), expected);
}

void TestDashboard::rowsJudgeAsTheHistory_data() {
  QTest::addColumn<QString>("serial");
  QTest::addColumn<QString>("test");
  QTest::addColumn<int>("state");
  QTest::addColumn<int>("daysAgo");
  QTest::addColumn<int>("missed");
  QTest::addColumn<double>("roi1Deviation");  // % from the reference, computed here
  QTest::addColumn<int>("trendPoints");       // weeks within the last 12
  QTest::newRow("conforming") << "SN-OK" << "" << int(DashboardRow::State::Conforming) << 2 << 0 << 0.0 << 12;
  // No image yet this week, which has not ended: not missed.
  QTest::newRow("this week not over") << "SN-ESC" << "" << int(DashboardRow::State::Conforming) << 9 << 0 << 0.0 << 11;
  QTest::newRow("non-conforming") << "SN-NC" << "" << int(DashboardRow::State::NonConforming) << 2 << 0
                                  << (1200.0 - 1000.0) / 1000.0 * 100.0 << 12;
  QTest::newRow("three weeks missed") << "SN-MISS" << "" << int(DashboardRow::State::Missed) << 30 << 3 << 0.0 << 8;
  QTest::newRow("out of service") << "SN-OFF" << "" << int(DashboardRow::State::OutOfService) << 72 << 0 << 0.0 << 2;
  // A DBT unit: its 2D test conforming; its tomosynthesis test judged against its own first plane
  // (2000, not the 2D reference of 1000), its trend its planes only, missed the two weeks since.
  QTest::newRow("DBT unit, 2D test") << "SN-DBT" << "" << int(DashboardRow::State::Conforming) << 2 << 0 << 0.0 << 12;
  QTest::newRow("DBT unit, tomosynthesis test")
      << "SN-DBT" << "tomosynthèse" << int(DashboardRow::State::Missed) << 22 << 2 << (2100.0 - 2000.0) / 2000.0 * 100.0
      << (kLastPlaneWeek - kFirstPlaneWeek + 1);
}

void TestDashboard::rowsJudgeAsTheHistory() {
  QFETCH(QString, serial);
  QFETCH(QString, test);
  QFETCH(int, state);
  QFETCH(int, daysAgo);
  QFETCH(int, missed);
  QFETCH(double, roi1Deviation);
  QFETCH(int, trendPoints);
  HistoryDatabase database;
  QVERIFY(database.open(history));
  DashboardRequest request;
  request.today = kToday;
  request.folder = folder;
  const std::vector<DashboardRow> rows = dashboardRows(database, request);
  // One row per unit and test due: the DBT unit has two.
  QCOMPARE(rows.size(), std::size_t(7));
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const DashboardRow& r) {
    return r.unit.serialNumber == serial.toStdString() && r.test == test.toStdString();
  });
  QVERIFY(row != rows.end());
  // The row of one test is what dashboardRow() gives for it.
  const DashboardRow alone = dashboardRow(database, row->unit, test.toStdString(), request);
  QCOMPARE(int(alone.state), int(row->state));
  QCOMPARE(alone.last->sopInstanceUid, row->last->sopInstanceUid);
  QCOMPARE(row->last->test, test.toStdString());
  QCOMPARE(int(row->state), state);
  QVERIFY(row->last);
  QCOMPARE(row->daysAgo, daysAgo);
  QCOMPARE(int(row->missed.size()), missed);
  QCOMPARE(int(row->trend.size()), trendPoints);
  if (missed > 0)  // the last missed week is the one before this week
    QCOMPARE(row->missed.back(), (DuePeriod{kToday.addDays(-9), kToday.addDays(-3)}));
  if (row->state == DashboardRow::State::OutOfService)
    return;
  QVERIFY(row->reference);
  QCOMPARE(row->reference->image.test, test.toStdString());
  QCOMPARE(row->current->image.test, test.toStdString());
  QCOMPARE(row->values.size(), std::size_t(3));
  QCOMPARE(row->values[0].quantity, std::string("ROI 1 moyenne"));
  QVERIFY(std::abs(row->values[0].deviation - roi1Deviation) < 1e-9);
  QCOMPARE(row->values[0].exceeds(), roi1Deviation > 10.0);
}

void TestDashboard::pageIsSelfContainedAndEscaped() {
  const std::string html = readText(page);
  // No script, no resource fetched from anywhere: it opens from a shared folder.
  QVERIFY(html.find("<script") == std::string::npos);
  QVERIFY(html.find("http://") == std::string::npos && html.find("https://") == std::string::npos);
  QVERIFY(html.find("<link") == std::string::npos && html.find("@import") == std::string::npos);
  QVERIFY(html.find("name=\"viewport\"") != std::string::npos);
  QVERIFY(html.find("@media print") != std::string::npos);
  QVERIFY(html.find("<svg") != std::string::npos);
  // The name typed by a user is text, never markup.
  QVERIFY(html.find("Mammo &lt;1&gt; &amp; Co") != std::string::npos);
  QVERIFY(html.find("<1>") == std::string::npos);
  // French typography: the colons of the page's texts keep to their word.
  QVERIFY(html.find("Site\u00a0: Clinique Sainte-Thérèse") != std::string::npos);
  QVERIFY(html.find("Site : ") == std::string::npos);
  // French numbers.
  QVERIFY(html.find("1\u202f200,0") != std::string::npos || html.find("1\u00a0200,0") != std::string::npos);
}

void TestDashboard::browserShowsEachUnit_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("state");
  QTest::addColumn<QStringList>("says");  // in the status cell, as the browser renders it
  QTest::addColumn<QStringList>("links");  // the link texts
  const QString report = QStringLiteral("Rapport PDF");
  QTest::newRow("conforming") << "Salle 1" << "conforme" << QStringList{"Conforme"}
                              << QStringList{report, "Carte PV", "Carte des artefacts"};
  QTest::newRow("escaped name") << "Mammo <1> & Co" << "conforme" << QStringList{"Conforme"} << QStringList{report};
  QTest::newRow("non-conforming") << "Sénographe B" << "non-conforme"
                                  << QStringList{"Non conforme", "ROI 1 moyenne", "écart 20,0 % > 10,0 %"}
                                  << QStringList{report};
  QTest::newRow("missed") << "Salle 4" << "manquant"
                          << QStringList{"Contrôle manquant", "semaine du 09/03/2026 au 15/03/2026",
                                         "semaine du 23/02/2026 au 01/03/2026"}
                          << QStringList{report};
  QTest::newRow("out of service") << "Ancien" << "hors-service" << QStringList{"Hors service"} << QStringList{report};
  QTest::newRow("DBT unit, 2D test") << "Tomo 1 (2D)" << "conforme" << QStringList{"Conforme"} << QStringList{report};
  QTest::newRow("DBT unit, tomosynthesis test")
      << "Tomo 1 (tomosynthèse)" << "manquant"
      << QStringList{"Contrôle manquant", "semaine du 09/03/2026 au 15/03/2026", "semaine du 02/03/2026 au 08/03/2026"}
      << QStringList{report};
}

void TestDashboard::browserShowsEachUnit() {
  REQUIRE_BROWSER();
  QFETCH(QString, name);
  QFETCH(QString, state);
  QFETCH(QStringList, says);
  QFETCH(QStringList, links);
  static const QJsonObject probed = probe(page, QSize(1024, 768));
  QVERIFY2(!probed.isEmpty(), "the browser gave no DOM");
  QCOMPARE(probed.value(QStringLiteral("rows")).toArray().size(), 7);
  // Readable at 1024 px: nothing wider than the window.
  QVERIFY(probed.value(QStringLiteral("largeur")).toInt() <= 1024);
  const QJsonObject row = rowNamed(probed, name);
  QVERIFY2(!row.isEmpty(), qPrintable(name));
  QCOMPARE(row.value(QStringLiteral("etat")).toString(), state);
  QCOMPARE(row.value(QStringLiteral("couleur")).toString(), cssColour(stateColour(state)));
  const QString status = row.value(QStringLiteral("statut")).toString().replace(QChar(0xa0), QLatin1Char(' '));
  for (const QString& words : says)
    QVERIFY2(status.contains(words), qPrintable(status + " / " + words));
  QStringList shown;
  for (const QJsonValue& link : row.value(QStringLiteral("liens")).toArray()) {
    const QJsonObject a = link.toObject();
    shown << a.value(QStringLiteral("texte")).toString();
    const QString href = a.value(QStringLiteral("href")).toString();
    // Percent-encoded: no space nor accent in the attribute; and it leads to the file.
    QVERIFY2(!href.contains(QLatin1Char(' ')) && href.toLatin1() == href.toUtf8(), qPrintable(href));
    const QString target = QUrl(a.value(QStringLiteral("url")).toString()).toLocalFile();
    QVERIFY2(QFileInfo::exists(target), qPrintable(target));
    // Relative inside the page's folder, a file:// URL outside it.
    const bool inside = target.startsWith(QString::fromStdString(folder) + QLatin1Char('/'));
    QCOMPARE(href.startsWith(QLatin1String("file://")), !inside);
  }
  QCOMPARE(shown, links);
}

void TestDashboard::screenshotHasTheStatusColours() {
  REQUIRE_BROWSER();
  const QJsonObject probed = probe(page, QSize(1024, 768));
  QVERIFY(!probed.isEmpty());
  // The whole page in one shot, as wide as the screen, and the screen itself.
  for (const QSize& window : {QSize(1024, 768), QSize(1024, 2400)}) {
    const std::string shot = makeTempFolder() + "/page.png";
    runBrowser(page, {QStringLiteral("--screenshot=") + QString::fromStdString(shot)}, window);
    const QImage image(QString::fromStdString(shot));
    fs::remove_all(fs::path(shot).parent_path());
    QVERIFY2(!image.isNull(), "no screenshot");
    QCOMPARE(image.width(), 1024);
    // Not blank: more than a few colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
      for (int x = 0; x < image.width(); x += 7)
        colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 20);
    int checked = 0;
    for (const QJsonValue& value : probed.value(QStringLiteral("rows")).toArray()) {
      const QJsonObject row = value.toObject();
      // Fractional pixels: QJsonValue::toInt() would give 0.
      const int x = static_cast<int>(row.value(QStringLiteral("x")).toDouble()) + 3;
      const int y = static_cast<int>(row.value(QStringLiteral("y")).toDouble()) + 3;
      if (y >= image.height())
        continue;
      // Inside the cell's padding: its background alone.
      QCOMPARE(QColor(image.pixel(x, y)), stateColour(row.value(QStringLiteral("etat")).toString()));
      ++checked;
    }
    QVERIFY(checked >= (window.height() > 768 ? 5 : 1));
  }
}

void TestDashboard::pageFitsAPhone() {
  REQUIRE_BROWSER();
  // Headless Chromium's narrowest window, within the page's phone layout.
  const QJsonObject probed = probe(page, QSize(500, 900));
  QVERIFY(!probed.isEmpty());
  QVERIFY2(probed.value(QStringLiteral("largeur")).toInt() <= 500,
           qPrintable(QString::number(probed.value(QStringLiteral("largeur")).toInt())));
  for (const QJsonValue& row : probed.value(QStringLiteral("rows")).toArray())
    QCOMPARE(row.toObject().value(QStringLiteral("affichage")).toString(), QStringLiteral("block"));
}

void TestDashboard::fiftyUnitsUnderOneMegabyte() {
  const std::string location = makeTempFolder();
  HistoryDatabase database;
  QVERIFY(database.open(location + "/historique.sqlite"));
  // Fifty units with long names, an image every working day of the twelve weeks, every one beyond
  // its reference with every finding said.
  for (int u = 0; u < 50; ++u) {
    TestUnit unit{"Centre hospitalier universitaire de Saint-Étienne-du-Rouvray, site " + std::to_string(u % 5),
                  std::string(60, 'N'), "SN-" + std::to_string(u), "DETECTEUR-" + std::to_string(u), {}};
    for (int day = 0; day < 7 * 12; ++day) {
      ImageRecord image = weeklyImage(unit, 0, day == 0 ? 1000.0 : 1300.0 + day, location);
      image.sopInstanceUid = "2.25.9" + std::to_string(u) + "." + std::to_string(day + 1);
      image.acquired = kToday.addDays(day - 7 * 12 + 1).toString(Qt::ISODate).toStdString() + "T08:00:00";
      image.uniformity->verdict = "Non conforme";
      image.uniformity->failedCriteria = "d_PV max 12,0 % > 10 % ; d_RSB max 25,0 % > 20 %";
      QVERIFY(database.record(image));
    }
  }
  DashboardRequest request;
  request.today = kToday;
  request.folder = location + "/page";
  const std::string written = writeDashboard(database, request);
  const std::string html = readText(written);
  QCOMPARE(std::count(html.begin(), html.end(), '\n') > 50, true);
  QVERIFY(html.find("data-etat=\"non-conforme\"") != std::string::npos);
  QVERIFY2(fs::file_size(written) < 1000 * 1000, qPrintable(QString::number(fs::file_size(written))));
  fs::remove_all(location);
}

QTEST_GUILESS_MAIN(TestDashboard)
#include "test_dashboard.moc"
