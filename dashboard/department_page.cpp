/*
 * Builds the department's status page from the history and writes it into the requested folder.
 * writeDashboard() works in two stages: dashboardRows() queries the history and fills one
 * DashboardRow for each test due on each unit, then dashboardPage() turns the rows into HTML
 * without going back to the history. The row is thus the whole contract between the two: a new
 * fact on the page has to be put there by dashboardRow(). Ages, trends and missed periods are
 * counted from the request's today, not from the clock. Rows have to arrive grouped by site, since
 * a new section opens at each change of site.
 */
#include "department_page.h"

#include "export_target.h"
#include "falvane_error.h"
#include "french_typography.h"
#include "header_text.h"
#include "history_dates.h"
#include "image_findings.h"
#include "judgment_criteria.h"
#include "report_periods.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what lets other files link to this one.
const char* const kDashboardFileName = "index.html";

// NoImage falls under the default label, so a state added to the enum without a case here would be
// shown as having no dated image.
std::string stateWords(DashboardRow::State state) {
  switch (state) {
    case DashboardRow::State::Conforming: return "Conforme";
    case DashboardRow::State::NonConforming: return "Non conforme";
    case DashboardRow::State::Missed: return "Contrôle manquant";
    case DashboardRow::State::OutOfService: return "Hors service";
    default: return "Aucune image datée";
  }
}

// These keys are repeated in the selectors of kStyle, for the status cell and for the summary
// badges. Renaming one here without the stylesheet leaves that state as white text with no
// background colour.
std::string stateKey(DashboardRow::State state) {
  switch (state) {
    case DashboardRow::State::Conforming: return "conforme";
    case DashboardRow::State::NonConforming: return "non-conforme";
    case DashboardRow::State::Missed: return "manquant";
    case DashboardRow::State::OutOfService: return "hors-service";
    default: return "sans-image";
  }
}

namespace {

// The caller picks the measurement by a pointer to member, so the mean and the signal-to-noise
// ratio share one search. NaN means that the image has no circle labelled 1; number() prints it as
// a dash and sparkline() leaves the point out.
double roi1(const ImageRecord& image, double ImageRecord::Circle::*field) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return circle.*field;
  return std::nan("");
}

// The maps that falvane-export --maps writes beside an image (named from its file or its UID),
// those that exist.
std::vector<std::pair<std::string, std::string>> mapsBeside(const ImageRecord& image) {
  std::vector<std::pair<std::string, std::string>> found;
  // Without a path the parent folder would be empty too, and the lookup by UID would search the
  // current directory of the process.
  if (image.path.empty())
    return found;
  const std::filesystem::path file(image.path);
  for (const auto& [label, suffix] : {std::pair{"Carte PV", "-ecart-pv.png"}, {"Carte RSB", "-ecart-rsb.png"},
                                      {"Carte des artefacts", "-artefacts.png"}})
    for (const std::string& stem : {file.stem().string(), image.sopInstanceUid}) {
      // The error_code overload makes an unreadable folder count as "no map" instead of throwing
      // and losing the whole page.
      std::error_code error;
      const std::filesystem::path map = file.parent_path() / (stem + suffix);
      // An empty stem is passed over, otherwise a file named just "-ecart-pv.png" would be taken
      // for this image's map. The file name is tried before the UID and the first hit ends the
      // search, so each kind of map gives one link at most: for /a/IM1.dcm, /a/IM1-ecart-pv.png
      // wins over the one named from the UID.
      if (!stem.empty() && std::filesystem::is_regular_file(map, error)) {
        found.emplace_back(label, map.string());
        break;
      }
    }
  return found;
}

}  // namespace

DashboardRow dashboardRow(HistoryDatabase& history, const UnitEntry& unit, const std::string& test,
                          const DashboardRequest& request) {
  DashboardRow row;
  row.unit = unit;
  row.test = test;
  std::vector<ImageRecord> images;
  // records() gives every record for a unit without serial number nor plate: each key is checked.
  for (ImageRecord& image : history.records(unit.serialNumber, unit.detectorId))
    if (image.manufacturer == unit.manufacturer && image.model == unit.model &&
        image.serialNumber == unit.serialNumber && image.detectorId == unit.detectorId && image.test == test &&
        dayOf(image.acquired).isValid())
      images.push_back(std::move(image));
  // Today is one of the days counted, hence the 1: with 84 days the window starts 83 days before
  // today. sparkline() computes the same first day for its horizontal axis, so the two must change
  // together.
  const QDate trendStart = request.today.addDays(1 - kTrendDays);
  std::vector<QDate> judgedDays;
  for (const ImageRecord& image : images) {
    const QDate day = dayOf(image.acquired);
    // An image without a uniformity result can still be the last image and appear in the trend,
    // but its day is not a judged one: it does not move the start of the search for missed
    // periods.
    if (image.uniformity)
      judgedDays.push_back(day);
    if (day >= trendStart && day <= request.today)
      row.trend.push_back({day, roi1(image, &ImageRecord::Circle::mean), roi1(image, &ImageRecord::Circle::snr)});
  }
  if (!images.empty()) {
    // The last element stands for the most recent image, which relies on records() giving them
    // from oldest to newest; nothing here sorts them. The day is known to be valid, since images
    // without one were dropped above.
    row.last = images.back();
    row.daysAgo = static_cast<int>(dayOf(row.last->acquired).daysTo(request.today));
    // Two references are kept because they serve different columns: this one gives the findings
    // and the listed values, while row.current gives the bands of the trends.
    row.reference = history.judgingReferenceOf(*row.last);
    row.current = history.baselineOf(*row.last);
    // The tolerances kept with the image's own judgment are asked for first, with the request's
    // criteria for a judgment that kept none. The listed deviations and the trend bands both use
    // the result.
    row.tolerances = reproducibilityOf(row.last->uniformity ? row.last->uniformity->criteria : std::string(),
                                       request.criteria);
    row.findings = imageFindings(*row.last, row.reference ? &*row.reference : nullptr, request.criteria);
    // The quantities are picked by their exact names, so these strings must stay the same as those
    // compareWithBaseline() gives; a renamed quantity would silently vanish from the page. Without
    // a reference the list stays empty and valuesCell() shows the image's bare values.
    if (row.reference)
      for (const BaselineDeviation& d : compareWithBaseline(*row.last, row.reference->image, row.tolerances).deviations)
        if (d.quantity == "ROI 1 moyenne" || d.quantity == "ROI 1 RSB" || d.quantity == "mAs")
          row.values.push_back(d);
    row.maps = mapsBeside(*row.last);
  }
  // Leaving here keeps the last image, its values and its trend on the page, but row.missed stays
  // empty: no period is held against a retired unit, and findings do not change its state either.
  if (!unit.inService) {
    row.state = DashboardRow::State::OutOfService;
    return row;
  }
  // Only the periods since the last judged image: the older gaps are the report's history, not
  // the unit's state.
  std::sort(judgedDays.begin(), judgedDays.end());
  // A null date stands for "no judged image yet", in which case there is no last judgment to count
  // from.
  const QDate since = judgedDays.empty() ? QDate() : judgedDays.back();
  // The tomosynthesis test is due from the period of the unit's first plane on.
  UnitEntry dueFrom = unit;
  dueFrom.firstAcquired = unit.firstAcquiredFor(test);
  row.missed = missedInReport(dueFrom, judgedDays, outOfServiceGaps(history.unitChanges(unit.id)), since,
                              request.today, request.today);
  // The order sets the priority. A fault on the last image outranks missed periods: with one
  // finding and two missed periods the unit is NonConforming, and statusCell() adds the missed
  // count below. A unit without any dated image is Missed as soon as one period has gone by
  // without a test, and NoImage until then.
  if (!row.last)
    row.state = row.missed.empty() ? DashboardRow::State::NoImage : DashboardRow::State::Missed;
  else if (!row.findings.empty())
    row.state = DashboardRow::State::NonConforming;
  else if (!row.missed.empty())
    row.state = DashboardRow::State::Missed;
  else
    row.state = DashboardRow::State::Conforming;
  return row;
}

std::vector<DashboardRow> dashboardRows(HistoryDatabase& history, const DashboardRequest& request) {
  // The error is cleared before the first query and tested once after the last, so an earlier
  // error of the caller is not blamed on this page. No query in between is checked on its own,
  // which is why the rows must not be used before that test.
  history.clearError();
  const std::vector<UnitEntry> units = history.units();
  std::vector<DashboardRow> rows;
  // A unit that makes tomosynthesis volumes has a second row, for that test.
  for (const UnitEntry& unit : units)
    for (const std::string& test : unit.testsDue())
      rows.push_back(dashboardRow(history, unit, test, request));
  if (!history.error().empty())
    throw FalvaneError(FalvaneError::Kind::Unreadable, "historique illisible : " + history.error());
  return rows;
}

std::string pageLink(const std::string& folder, const std::string& target) {
  const QString base = QDir::cleanPath(QFile::decodeName(canonicalPath(folder).c_str()));
  const QString file = QDir::cleanPath(QFile::decodeName(canonicalPath(target).c_str()));
  // The closing slash keeps a sibling folder from passing for a child: /srv/page-old/a.pdf starts
  // with /srv/page but not with /srv/page/. The root already ends with one and gets no second.
  const QString inside = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
  if (file.startsWith(inside)) {
    // Each part is encoded on its own because toPercentEncoding() would also encode the slashes
    // between them. With the folder /srv/page, the target /srv/page/maps/a b.png becomes
    // maps/a%20b.png.
    QStringList parts = file.mid(inside.size()).split(QLatin1Char('/'));
    for (QString& part : parts)
      part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/')).toStdString();
  }
  return QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()).toStdString();
}

namespace {

// A text of the page: on one line, in French typography, HTML-escaped. Names and comments come
// from DICOM headers and users.
QString html(const std::string& utf8) {
  QString shown = QString::fromStdString(frenchTypography(utf8));
  // Each control character, line breaks and tabs included, becomes one space, as does DEL.
  for (QChar& c : shown)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      c = QLatin1Char(' ');
  // Escaping comes last, so that the typography works on the text itself and not on the entities
  // made here. Callers must pass plain text: a string that went through html() already would show
  // its entities.
  return shown.toHtmlEscaped();
}

// No typography here: links and keys have to stay exactly as they are to work. Double quotes are
// escaped but single ones are not, so the templates must keep their attributes in double quotes.
QString attribute(const std::string& value) { return QString::fromStdString(value).toHtmlEscaped(); }

// The French locale gives a decimal comma: 12.34 with one decimal reads 12,3. A small negative
// such as -0.04 would round to a zero with a minus sign, hence withoutSignedZero().
std::string number(double value, int decimals) {
  return std::isnan(value) ? std::string("—")
                           : withoutSignedZero(QLocale(QLocale::French).toString(value, 'f', decimals).toStdString());
}

std::string frenchDay(const QDate& day) { return day.toString(QStringLiteral("dd/MM/yyyy")).toStdString(); }

std::string ago(int days) {
  if (days == 0)
    return "aujourd'hui";
  if (days == 1)
    return "hier";
  // A negative count is an image dated after today, which dashboardRow() keeps since it asks only
  // for a valid day: -3 gives "dans 3 jours".
  if (days < 0)
    return "dans " + std::to_string(-days) + " jours";
  return "il y a " + std::to_string(days) + " jours";
}

std::string unitTitle(const UnitEntry& unit) {
  if (!unit.name.empty())
    return unit.name;
  std::string title = unit.manufacturer + (unit.model.empty() ? "" : " " + unit.model);
  return title.empty() ? "Appareil" : title;
}

// A small trend: the values of the last twelve weeks by day, the reference dashed and its
// tolerance band shaded.
QString sparkline(const std::vector<DashboardRow::Point>& points, double DashboardRow::Point::*field,
                  double reference, double tolerancePct, const QDate& today, const std::string& caption) {
  constexpr int width = 150, height = 34, pad = 3;
  // Points without a finite value are left out, so the line joins the neighbours of a gap
  // directly.
  std::vector<std::pair<QDate, double>> values;
  for (const DashboardRow::Point& point : points)
    if (std::isfinite(point.*field))
      values.emplace_back(point.day, point.*field);
  QString svg = QStringLiteral("<svg class=\"tendance\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\" role=\"img\">"
                               "<title>%3</title>")
                    .arg(width)
                    .arg(height)
                    .arg(html(caption));
  if (values.empty())
    return svg + QStringLiteral("<text x=\"4\" y=\"21\">%1</text></svg>").arg(html("aucune valeur"));
  // The vertical scale fits the values and does not start at zero, so the height of a curve cannot
  // be compared from one unit to another.
  double low = values.front().second, high = low;
  for (const auto& value : values) {
    low = std::min(low, value.second);
    high = std::max(high, value.second);
  }
  // Without a finite reference there is nothing to draw, and a zero one would give a band of no
  // height. The absolute value keeps the band positive for a negative reference.
  const bool banded = std::isfinite(reference) && reference != 0.0;
  const double band = banded ? std::abs(reference) * tolerancePct / 100.0 : 0.0;
  // The scale is widened to hold the whole band. With a reference of 100, a tolerance of 15 % and
  // values from 98 to 120, the band is 85 to 115 and the scale 85 to 120.
  if (banded) {
    low = std::min(low, reference - band);
    high = std::max(high, reference + band);
  }
  // Equal values without a band would make y() divide by zero. One unit on each side puts them at
  // mid-height: for 50, the scale is 49 to 51 and y is 17 of 34.
  if (high - low < 1e-9) {
    low -= 1.0;
    high += 1.0;
  }
  const QDate first = today.addDays(1 - kTrendDays);
  // 84 days make 83 steps, so the first day falls at 3 and today at 147, inside the padding.
  const auto x = [&](const QDate& day) { return pad + (width - 2.0 * pad) * first.daysTo(day) / (kTrendDays - 1); };
  // SVG counts downwards, hence high minus value. On a scale of 85 to 120, 115 is drawn at 7 and
  // 85 at 31, which gives a band 24 high.
  const auto y = [&](double value) { return pad + (height - 2.0 * pad) * (high - value) / (high - low); };
  // Coordinates need a decimal point whatever the language of the page: QString::number() does not
  // follow the locale, unlike number() above.
  const auto n = [](double value) { return QString::number(value, 'f', 1); };
  if (banded) {
    svg += QStringLiteral("<rect class=\"bande\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"/>")
               .arg(pad)
               .arg(n(y(reference + band)))
               .arg(width - 2 * pad)
               .arg(n(y(reference - band) - y(reference + band)));
    svg += QStringLiteral("<line class=\"ref\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
               .arg(pad)
               .arg(width - pad)
               .arg(n(y(reference)));
  }
  QString line;
  for (const auto& [day, value] : values)
    line += n(x(day)) + QLatin1Char(',') + n(y(value)) + QLatin1Char(' ');
  svg += QStringLiteral("<polyline points=\"%1\"/>").arg(line.trimmed());
  // The dot marks the latest value, and is the only thing visible when there is just one, since a
  // polyline of one point draws no line.
  svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\"/>").arg(n(x(values.back().first))).arg(n(y(values.back().second)));
  return svg + QStringLiteral("</svg>");
}

QString valuesCell(const DashboardRow& row) {
  if (!row.last)
    return QStringLiteral("—");
  // No reference means no deviation to quote, so the image's own three values are shown alone.
  if (!row.reference)
    return QStringLiteral("<p>%1</p><ul class=\"valeurs\"><li>%2</li><li>%3</li><li>%4</li></ul>")
        .arg(html("Image de référence (aucune référence avant elle)"))
        .arg(html("ROI 1 moyenne : " + number(roi1(*row.last, &ImageRecord::Circle::mean), 1)))
        .arg(html("ROI 1 RSB : " + number(roi1(*row.last, &ImageRecord::Circle::snr), 1)))
        .arg(html("mAs : " + number(row.last->mas, 1)));
  QString cell = QStringLiteral("<ul class=\"valeurs\">");
  for (const BaselineDeviation& d : row.values) {
    // The sign between deviation and limit comes from exceeds(), not from the rounded figures, so
    // a deviation of 10.04 judged over a limit of 10 reads "10,0 % > 10,0 %". The class below
    // comes from the same call, so colour and text agree.
    std::string said = d.quantity + " : " + number(d.value, 1) + " (réf. " + number(d.reference, 1);
    if (d.result == BaselineDeviation::Result::Absent)
      said += ", absent)";
    else if (d.result == BaselineDeviation::Result::NotComputable)
      said += ", non calculable)";
    else
      said += ", écart " + number(d.deviation, 1) + " % " + (d.exceeds() ? "> " : "≤ ") + number(d.tolerance, 1) + " %)";
    cell += QStringLiteral("<li class=\"%1\">%2</li>")
                .arg(d.exceeds() ? QStringLiteral("hors") : QStringLiteral("dans"))
                .arg(html(said));
  }
  return cell + QStringLiteral("</ul><p class=\"petit\">%1</p>")
                    .arg(html("Référence du " + frenchDay(dayOf(row.reference->image.acquired))));
}

QString statusCell(const DashboardRow& row) {
  const std::string key = stateKey(row.state);
  QString cell = QStringLiteral("<td class=\"statut\" data-titre=\"Statut\" data-etat=\"%1\"><strong>%2</strong>")
                     .arg(attribute(key))
                     .arg(html(stateWords(row.state)));
  // These lines are already escaped when they enter the list, and are joined to the cell as they
  // are.
  QStringList lines;
  if (row.state == DashboardRow::State::OutOfService && !row.unit.retiredAt.empty())
    lines << html("depuis le " + frenchLocalTime(row.unit.retiredAt).substr(0, 10));
  if (row.state != DashboardRow::State::OutOfService) {
    for (const std::string& finding : row.findings)
      lines << html(finding);
    // When the state is Missed the bold heading already says so; this line is for a non-conforming
    // unit that has missed periods as well.
    if (!row.missed.empty() && row.state != DashboardRow::State::Missed)
      lines << html(row.missed.size() > 1 ? "Contrôles manquants : " + std::to_string(row.missed.size())
                                          : std::string("Contrôle manquant"));
    // The latest missed periods; the count says how many there are in all.
    const std::size_t shown = std::min<std::size_t>(row.missed.size(), 3);
    // With five periods missed the text announces five and the loop lists the last three, indices
    // 2 to 4. With three or fewer this line is left out and the loop starts at 0.
    if (row.missed.size() > shown)
      lines << html(std::to_string(row.missed.size()) + " périodes manquées, dont les " + std::to_string(shown) +
                    " dernières :");
    for (std::size_t i = row.missed.size() - shown; i < row.missed.size(); ++i)
      lines << html(duePeriodText(row.missed[i], row.unit.periodicity));
    // The verdict is shown even on a conforming unit, so that artefacts to look at are not hidden
    // by a good status.
    if (row.last && row.last->uniformity && artefactsToExamine(*row.last->uniformity))
      lines << html(row.last->uniformity->verdict);
  }
  for (const QString& line : lines)
    cell += QStringLiteral("<br>") + line;
  return cell + QStringLiteral("</td>");
}

QString linksCell(const DashboardRow& row, const DashboardRequest& request, bool withReport) {
  // The report covers the page and not one unit, so its link is the same in each row. Its
  // existence is tested once by dashboardPage(), while the maps were already checked when the row
  // was built.
  QStringList links;
  if (withReport)
    links << QStringLiteral("<a href=\"%1\">%2</a>")
                 .arg(attribute(pageLink(request.folder, request.lastReport)))
                 .arg(html("Rapport PDF"));
  for (const auto& [label, path] : row.maps)
    links << QStringLiteral("<a href=\"%1\">%2</a>").arg(attribute(pageLink(request.folder, path))).arg(html(label));
  return links.isEmpty() ? QStringLiteral("—") : links.join(QStringLiteral("<br>"));
}

QString unitRowHtml(const DashboardRow& row, const DashboardRequest& request, bool withReport) {
  const UnitEntry& unit = row.unit;
  // The colour of the status cell depends on this attribute: the selectors look for td.statut
  // inside an element that carries data-etat, so the same attribute on the cell itself would not
  // be enough.
  QString tr = QStringLiteral("<tr data-etat=\"%1\" data-appareil=\"%2\">")
                   .arg(attribute(stateKey(row.state)))
                   .arg(attribute(std::to_string(unit.id)));
  std::string identity = unit.manufacturer + " " + unit.model + ", n° de série " + unit.serialNumber +
                         ", plaque ou détecteur " + unit.detectorId;
  if (!row.test.empty())
    identity += ", test " + row.test;
  // A unit due both tests has a row for each, named by its test as the report names them.
  const std::string title =
      unitTitle(unit) + (unit.testsDue().size() > 1 ? " (" + testName(row.test) + ")" : std::string());
  // Each cell repeats its column title in data-titre because the narrow-screen style hides the
  // table head and prints that attribute above the cell instead. A new column needs both, and its
  // own col width.
  tr += QStringLiteral("<td data-titre=\"Appareil\"><strong class=\"nom\">%1</strong><br><span class=\"petit\">%2</span></td>")
            .arg(html(title))
            .arg(html(identity + ", " + periodicityText(unit.periodicity)));
  // row.daysAgo means something only when there is a last image; its default of 0 would otherwise
  // read as today.
  if (row.last)
    tr += QStringLiteral("<td data-titre=\"Dernière image\">%1<br><span class=\"petit\">%2</span></td>")
              .arg(html(frenchDay(dayOf(row.last->acquired))))
              .arg(html(ago(row.daysAgo)));
  else
    tr += QStringLiteral("<td data-titre=\"Dernière image\">%1</td>").arg(html("aucune image datée"));
  tr += statusCell(row);
  tr += QStringLiteral("<td data-titre=\"Dernières valeurs\">%1</td>").arg(valuesCell(row));
  // The band shows the reference valid at the last image, which can differ from the one
  // valuesCell() quotes. NaN makes sparkline() draw the curve without a band.
  const double reference = row.current ? roi1(row.current->image, &ImageRecord::Circle::mean) : std::nan("");
  const double referenceSnr = row.current ? roi1(row.current->image, &ImageRecord::Circle::snr) : std::nan("");
  tr += QStringLiteral("<td data-titre=\"Tendance sur 12 semaines\"><span class=\"petit\">%1</span><br>%2<br>"
                       "<span class=\"petit\">%3</span><br>%4</td>")
            .arg(html("ROI 1 moyenne"))
            .arg(sparkline(row.trend, &DashboardRow::Point::mean, reference, row.tolerances.relativePct, request.today,
                           "ROI 1 moyenne sur 12 semaines"))
            .arg(html("ROI 1 RSB"))
            .arg(sparkline(row.trend, &DashboardRow::Point::snr, referenceSnr, row.tolerances.relativePct,
                           request.today, "ROI 1 RSB sur 12 semaines"));
  tr += QStringLiteral("<td data-titre=\"Liens\">%1</td></tr>\n").arg(linksCell(row, request, withReport));
  return tr;
}

// The six column widths add up to 100 % under a fixed table layout, so a column added or widened
// must take its share from the others. The text is read as Latin-1 when it goes into the page, so
// it should stay in plain ASCII.
const char kStyle[] = R"(
:root{--conforme:#1b7a33;--non-conforme:#c0262d;--manquant:#c55a00;--hors-service:#5f6368;--sans-image:#3c5a8a}
*{box-sizing:border-box}
body{font-family:"DejaVu Sans",Arial,Helvetica,sans-serif;font-size:14px;color:#1a1a1a;margin:12px;background:#fff}
h1{font-size:20px;margin:0 0 4px}h2{font-size:17px;margin:18px 0 6px}
p{margin:2px 0}.petit{font-size:12px;color:#444}
.resume span{display:inline-block;margin:2px 6px 2px 0;padding:2px 8px;border-radius:3px;color:#fff}
table{width:100%;border-collapse:collapse;table-layout:fixed}
th,td{border:1px solid #bbb;padding:5px;vertical-align:top;text-align:left;overflow-wrap:break-word}
col.appareil{width:19%}col.date{width:10%}col.statut{width:22%}col.valeurs{width:23%}col.tendance{width:17%}col.liens{width:9%}
th{background:#e1e6f0;font-size:13px}
td.statut{color:#fff}
[data-etat=conforme] td.statut,.resume .conforme{background:var(--conforme)}
[data-etat=non-conforme] td.statut,.resume .non-conforme{background:var(--non-conforme)}
[data-etat=manquant] td.statut,.resume .manquant{background:var(--manquant)}
[data-etat=hors-service] td.statut,.resume .hors-service{background:var(--hors-service)}
[data-etat=sans-image] td.statut,.resume .sans-image{background:var(--sans-image)}
ul.valeurs{margin:0;padding-left:16px}li.hors{color:#c0262d;font-weight:bold}
svg.tendance{background:#fafafa;border:1px solid #ddd}
svg.tendance polyline{fill:none;stroke:#1f4e9c;stroke-width:1.5}svg.tendance circle{fill:#1f4e9c}
svg.tendance .bande{fill:#dcefdc}svg.tendance .ref{stroke:#1b7a33;stroke-dasharray:3 2}
svg.tendance text{font-size:11px;fill:#666}
a{color:#1f4e9c}
@media (max-width:700px){
 body{margin:6px}table,tbody,tr,td{display:block;width:100%}thead,colgroup{display:none}
 tr{margin-bottom:10px;border:1px solid #999}td{border:none;border-top:1px solid #ddd}
 td::before{content:attr(data-titre);display:block;font-weight:bold;font-size:12px}
}
@media print{
 body{margin:0;font-size:10pt}a{color:#000;text-decoration:none}
 *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
 tr{break-inside:avoid}thead{display:table-header-group}
}
)";

}  // namespace

std::string dashboardPage(const std::vector<DashboardRow>& rows, const DashboardRequest& request) {
  std::error_code error;
  // A report that is missing or cannot be reached just removes the links; the page is still
  // written.
  const bool withReport = !request.lastReport.empty() && std::filesystem::is_regular_file(request.lastReport, error);
  QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
                                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                                "<title>%1</title><style>%2</style></head><body>\n")
                     .arg(html("Falvane : état des détecteurs du service"))
                     .arg(QString::fromLatin1(kStyle));
  page += QStringLiteral("<header><h1>%1</h1><p>%2</p><p>%3</p>")
              .arg(html("État des détecteurs du service"))
              .arg(html("Au " + frenchDay(request.today) + ", page écrite le " +
                        request.writtenAt.toString(QStringLiteral("dd/MM/yyyy à HH:mm")).toStdString()))
              .arg(html("Comparaison à la référence : " + criterionRule(Criterion::Relative, request.criteria) +
                        " ; tendances sur les 12 dernières semaines"));
  if (withReport)
    page += QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                .arg(attribute(pageLink(request.folder, request.lastReport)))
                .arg(html("Dernier rapport PDF"));
  // The map sorts by the enum's order, so the badges run from Conforming to NoImage, and a state
  // that no row has gets no badge.
  std::map<DashboardRow::State, int> counts;
  for (const DashboardRow& row : rows)
    ++counts[row.state];
  page += QStringLiteral("<p class=\"resume\">") +
          html(std::to_string(rows.size()) + (rows.size() > 1 ? " appareils :" : " appareil :"));
  for (const auto& [state, count] : counts)
    page += QStringLiteral(" <span class=\"%1\">%2</span>")
                .arg(attribute(stateKey(state)))
                .arg(html(stateWords(state) + " : " + std::to_string(count)));
  page += QStringLiteral("</p></header>\n");
  if (rows.empty())
    page += QStringLiteral("<p>%1</p>").arg(html("Aucun appareil dans le registre de l'historique."));
  // The register lists the units by site.
  for (std::size_t i = 0; i < rows.size();) {
    const std::string site = rows[i].unit.site;
    page += QStringLiteral("<section><h2>%1</h2><table><colgroup><col class=\"appareil\"><col class=\"date\">"
                           "<col class=\"statut\"><col class=\"valeurs\"><col class=\"tendance\"><col class=\"liens\">"
                           "</colgroup><thead><tr><th>Appareil</th><th>%2</th><th>Statut</th>"
                           "<th>%3</th><th>%4</th><th>Liens</th></tr></thead><tbody>\n")
                .arg(html("Site : " + (site.empty() ? std::string("inconnu") : site)))
                .arg(html("Dernière image"))
                .arg(html("Dernières valeurs"))
                .arg(html("Tendance sur 12 semaines"));
    // This inner loop is what moves i forward; it takes at least one row, since the first has the
    // site just read. Sites A, A, B give two sections, starting at 0 and 2, but A, B, A would give
    // three.
    for (; i < rows.size() && rows[i].unit.site == site; ++i)
      page += unitRowHtml(rows[i], request, withReport);
    page += QStringLiteral("</tbody></table></section>\n");
  }
  page += QStringLiteral("<footer><p class=\"petit\">%1</p></footer></body></html>\n")
              .arg(html("Falvane " + request.version + " ; la page est réécrite après chaque image reçue par le nœud "
                        "et après chaque vérification des contrôles périodiques."));
  return page.toStdString();
}

std::string writeDashboard(HistoryDatabase& history, const DashboardRequest& request) {
  // The history is read before anything on disk is touched, so an unreadable one throws and leaves
  // the folder and the previous page alone.
  const std::vector<DashboardRow> rows = dashboardRows(history, request);
  std::error_code error;
  // A folder that already exists is not an error here, so rewriting the page goes through the same
  // call.
  std::filesystem::create_directories(request.folder, error);
  if (error)
    throw FalvaneError(FalvaneError::Kind::CannotWrite,
                       "impossible de créer le dossier " + request.folder + " : " + error.message());
  const std::string path = (std::filesystem::path(request.folder) / kDashboardFileName).string();
  // Written aside and put in place once complete: a browser opening it meanwhile reads the
  // previous page whole, and a full disk leaves it as it was.
  ExportTarget target(path);
  // The order matters and each step runs only if the one before succeeded: the page is not built
  // when the target cannot be opened, and commit() is not reached after a failed write.
  if (!target.open() || !target.append(dashboardPage(rows, request)) || !target.commit())
    throw FalvaneError(FalvaneError::Kind::CannotWrite, "impossible d'écrire " + path + " : " + target.reason());
  return path;
}
