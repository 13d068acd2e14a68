// The PDF report's layout as pdftotext reads it back: headings kept with their tables, tables that
// go on to another page named there, French numbers on the trend axes and French typography.
#include "history_database.h"
#include "pdf_report.h"
#include "trend_plot.h"

#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>

namespace {

ImageRecord image(const std::string& uid, const QDate& day, const std::string& serial, const std::string& plate) {
  ImageRecord record;
  record.sopInstanceUid = uid;
  record.institution = "Clinique Sainte-Thérèse";
  record.manufacturer = "Acme";
  record.model = "DR 5000";
  record.serialNumber = serial;
  record.detectorId = plate;
  record.acquired = day.toString(Qt::ISODate).toStdString() + "T09:30:00";
  record.kvp = 28;
  record.mas = 50;
  record.anode = "MOLYBDENUM";
  record.filter = "MOLYBDENUM";
  record.columns = 2400;
  record.rows = 3000;
  record.sizeClass = "24x30";
  record.path = "/absent/" + uid + ".dcm";
  record.sha256 = "ab12";
  const double mean = 1000.0 + (std::hash<std::string>()(uid) % 200);
  record.circles = {{1, mean, 10.0, mean / 10.0}, {2, mean * 1.01, 11.0, mean * 1.01 / 11.0}};
  record.uniformity = ImageRecord::Uniformity{mean, 100.0, 4.0, 6.0, 0, "Conforme", "", "", "", "", 1, {}};
  return record;
}

struct Word {
  double x, y;
  QString text;
};

// A page's lines from the top: the words at the same height joined, left to right.
using Page = std::vector<QString>;

std::vector<Page> pagesOf(const QString& pdf) {
  QProcess reading;
  reading.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
  reading.waitForFinished(60000);
  QXmlStreamReader xml(reading.readAllStandardOutput());
  std::vector<Page> pages;
  std::vector<Word> words;
  const auto endPage = [&] {
    std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
      return std::abs(a.y - b.y) > 1.5 ? a.y < b.y : a.x < b.x;
    });
    Page page;
    double lineY = -100;
    for (const Word& w : words) {
      if (std::abs(w.y - lineY) > 1.5) {
        page.push_back(w.text);
        lineY = w.y;
      } else {
        page.back() += QLatin1Char(' ') + w.text;
      }
    }
    pages.push_back(page);
    words.clear();
  };
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement() && xml.name() == QLatin1String("page"))
      endPage();
    if (xml.isStartElement() && xml.name() == QLatin1String("word")) {
      const double x = xml.attributes().value(QLatin1String("xMin")).toDouble();
      const double y = xml.attributes().value(QLatin1String("yMin")).toDouble();
      words.push_back({x, y, xml.readElementText()});
    }
  }
  return pages;
}

enum class Kind { Heading, TableHeader, Row, Continued, Other };

// What a line of the report is, by its first words.
Kind kindOf(const QString& line) {
  static const QRegularExpression row(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} "));
  if (line.startsWith(QStringLiteral("Appareil ")) || line.startsWith(QStringLiteral("Plaques ou détecteurs")) ||
      line.startsWith(QStringLiteral("Plaque ou détecteur ")) || line.startsWith(QStringLiteral("Contrôle ")) ||
      line.startsWith(QStringLiteral("Référence de ")))
    return Kind::Heading;
  if (line.startsWith(QStringLiteral("Date Fichier kV")))
    return Kind::TableHeader;
  if (line.contains(QStringLiteral("(suite)")))
    return Kind::Continued;
  if (row.match(line).hasMatch() || line.startsWith(QStringLiteral("Fichier :")))
    return Kind::Row;
  return Kind::Other;
}

}  // namespace

class TestReportLayout : public QObject {
  Q_OBJECT
private slots:
  void headingsStayWithTheirTables_data();
  void headingsStayWithTheirTables();
  void axisNumbersAreFrench_data();
  void axisNumbersAreFrench();
};

void TestReportLayout::headingsStayWithTheirTables_data() {
  QTest::addColumn<int>("units");
  QTest::addColumn<int>("firstImages");
  QTest::addColumn<int>("commentLength");
  // Units of more and more images, so that their headings fall at every height of a page.
  for (const int units : {1, 3, 12})
    for (const int first : {1, 4, 9, 17, 26})
      for (const int comment : {0, 400})
        QTest::addRow("%d units from %d images, comment %d", units, first, comment) << units << first << comment;
}

void TestReportLayout::headingsStayWithTheirTables() {
  QFETCH(int, units);
  QFETCH(int, firstImages);
  QFETCH(int, commentLength);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const std::string database = folder.filePath(QStringLiteral("historique.sqlite")).toStdString();
  HistoryDatabase history;
  QVERIFY(history.openFile(database));
  int uid = 0;
  for (int u = 0; u < units; ++u) {
    const int count = firstImages + 3 * u;
    for (int k = 0; k < count; ++k) {
      ImageRecord one = image("2.25." + std::to_string(++uid), QDate(2025, 1, 6).addDays(7 * k), "SN" + std::to_string(u),
                              "PL" + std::to_string(u));
      if (k % 5 == 3) {
        one.uniformity->verdict = "Non conforme";
        one.uniformity->maxDPv = 22;
      }
      QVERIFY(history.record(one));
      if (k % 5 == 3 && commentLength > 0)
        QVERIFY(history.setComment(one.sopInstanceUid,
                                   QString(QStringLiteral("écran nettoyé ; contrôle refait : « à suivre » ")).repeated(commentLength / 48).toStdString(),
                                   "hélène", "2025-03-25T08:15:00Z"));
    }
  }
  ReportRequest request;
  request.version = "test";
  request.today = QDate(2025, 9, 1);
  const QString pdf = folder.filePath(QStringLiteral("rapport.pdf"));
  std::string problem;
  QVERIFY2(writePdfReport(history, request, pdf.toStdString(), problem), problem.c_str());
  const std::vector<Page> pages = pagesOf(pdf);
  QVERIFY(!pages.empty());

  static const QRegularExpression serial(QStringLiteral("SN\\d+"));
  QSet<QString> unitsWithTables;
  QString openTable;  // the unit whose table the previous page ended in
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const Page& page = pages[p];
    const QString where = QStringLiteral("page %1: ").arg(p + 1);
    // The page's own lines, between its title and its number.
    std::vector<QString> lines(page.begin() + 1, page.end() - 1);
    std::vector<Kind> kinds;
    for (const QString& line : lines)
      kinds.push_back(kindOf(line));
    // A heading's or references' block is followed on its page by the table's header and two
    // rows (or the whole table, when it is shorter).
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (kinds[k] != Kind::Heading)
        continue;
      std::size_t next = k;
      while (next < kinds.size() && kinds[next] == Kind::Heading)
        ++next;
      if (next < kinds.size() && kinds[next] == Kind::Other)
        continue;  // not a unit's block (a line of text follows)
      QVERIFY2(next < kinds.size() && kinds[next] == Kind::TableHeader,
               qPrintable(where + lines[k] + QStringLiteral(" without its table under it")));
      int rows = 0;
      std::size_t after = next + 1;
      for (; after < kinds.size() && kinds[after] == Kind::Row; ++after)
        rows += lines[after].startsWith(QStringLiteral("Fichier :")) ? 0 : 1;
      QVERIFY2(rows >= 2 || after < kinds.size(), qPrintable(where + lines[k] + QStringLiteral(" with fewer than two rows")));
      for (std::size_t h = k; h < next; ++h)
        if (lines[h].startsWith(QStringLiteral("Plaque ou détecteur ")))
          unitsWithTables.insert(serial.match(lines[h]).captured());
      k = after - 1;
    }
    // A page that goes on with a table names its unit at its top and repeats the header.
    if (!openTable.isEmpty() && !kinds.empty() && (kinds[0] == Kind::Row || kinds[0] == Kind::TableHeader))
      QFAIL(qPrintable(where + QStringLiteral("a table goes on without its unit: ") + lines[0]));
    if (!kinds.empty() && kinds[0] == Kind::Continued && lines[0].startsWith(QStringLiteral("Appareil"))) {
      QVERIFY2(lines[0].contains(openTable), qPrintable(where + lines[0] + QStringLiteral(" for ") + openTable));
      QVERIFY2(kinds.size() > 1 && kinds[1] == Kind::TableHeader, qPrintable(where + lines[0]));
    }
    // The unit of the table this page ends in, if it ends in one.
    openTable.clear();
    for (std::size_t k = kinds.size(); k-- > 0;) {
      if (kinds[k] != Kind::Row)
        break;
      for (std::size_t up = k; up-- > 0;)
        if (kinds[up] == Kind::Continued || lines[up].startsWith(QStringLiteral("Plaque ou détecteur "))) {
          openTable = serial.match(lines[up]).captured();
          break;
        }
      break;
    }
    // French typography: no line starts with a colon or a closing guillemet.
    for (const QString& line : page)
      QVERIFY2(!line.startsWith(QLatin1Char(':')) && !line.startsWith(QChar(0x00BB)) && !line.startsWith(QLatin1Char(';')),
               qPrintable(where + line));
  }
  // Every unit's table was found under its heading.
  QCOMPARE(unitsWithTables.size(), units);
}

void TestReportLayout::axisNumbersAreFrench_data() {
  QTest::addColumn<double>("low");
  QTest::addColumn<double>("high");
  QTest::newRow("thousands") << 0.0 << 5000.0;
  QTest::newRow("halves") << 0.0 << 2.0;
  QTest::newRow("tiny") << 1e-7 << 5e-7;
  QTest::newRow("huge") << 1e9 << 6e9;
  QTest::newRow("negative") << -2500.0 << -100.0;
  QTest::newRow("across zero") << -1.5 << 1.5;
  QTest::newRow("a single value") << 1234.5 << 1234.5;
  QTest::newRow("a single small value") << 0.003 << 0.003;
}

void TestReportLayout::axisNumbersAreFrench() {
  QFETCH(double, low);
  QFETCH(double, high);
  const auto axis = valueAxis(low, high);
  QVERIFY(axis.size() >= 2);
  // A number as French writes it: groups of three apart by a non-breaking space, a decimal comma.
  static const QRegularExpression french(QStringLiteral("^-?\\d{1,3}(\u00A0\\d{3})*(,\\d+)?$"));
  QStringList labels;
  for (const auto& [value, label] : axis) {
    QVERIFY2(french.match(label).hasMatch(), qPrintable(label));
    // It reads back as the tick's value (within the decimals shown).
    QString c = label;
    c.remove(QChar(0x00A0)).replace(QLatin1Char(','), QLatin1Char('.'));
    const double step = axis[1].first - axis[0].first;
    QVERIFY2(std::abs(c.toDouble() - value) <= step * 1e-6, qPrintable(label));
    QVERIFY(value >= std::min(low, high) - std::max(std::abs(high) * 0.01, 0.5) - 1e-12);
    labels << label;
  }
  QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
  QCOMPARE(axisNumber(1000, 0), QStringLiteral("1\u00A0000"));
  QCOMPARE(axisNumber(0.5, 1), QStringLiteral("0,5"));
  QCOMPARE(axisNumber(-1234567.25, 2), QStringLiteral("-1\u00A0234\u00A0567,25"));
  QCOMPARE(axisNumber(-0.0001, 1), QStringLiteral("0,0"));
}

QTEST_MAIN(TestReportLayout)
#include "test_report_layout.moc"
