#include "pdf_report.h"

#include "baseline.h"
#include "dicom_file.h"
#include "history_dates.h"
#include "export_target.h"
#include "falvane_error.h"
#include "stored_pixels.h"
#include "examination.h"
#include "trend_plot.h"
#include "uniformity_png.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QStringList>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <set>

namespace {

// A value from a file's header or name as the report draws it: on one line, and without the
// bidirectional controls that could reorder the report's own words around it.
QString plain(QString value) {
  QString shown;
  for (const QChar c : value) {
    const ushort code = c.unicode();
    const bool bidi = code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                      (code >= 0x2066 && code <= 0x2069);
    if (bidi)
      continue;
    const bool lineBreak = code < 0x20 || code == 0x7F || code == 0x85 || code == 0x2028 || code == 0x2029;
    shown += lineBreak ? QChar(' ') : c;
  }
  return shown;
}

QString text(const std::string& utf8) { return plain(QString::fromStdString(utf8)); }

QString number(double value, int decimals) {
  return std::isnan(value) ? QStringLiteral("—") : QLocale(QLocale::French).toString(value, 'f', decimals);
}

QString day(const std::string& iso) {
  const QDate date = dayOf(iso);
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString::fromUtf8(kUnknownDate);
}

double roi1Mean(const ImageRecord& image) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return circle.mean;
  return std::nan("");
}

double roi1Snr(const ImageRecord& image) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return circle.snr;
  return std::nan("");
}

QString fileNameOf(const ImageRecord& image) { return plain(QFileInfo(QFile::decodeName(image.path.c_str())).fileName()); }

// An image of the period with what the report says of it.
struct ReportedImage {
  ImageRecord image;
  const Reference* reference = nullptr;  // the one valid at its date
  BaselineComparison comparison;
  std::vector<std::string> findings;
  bool flagged = false;  // a finding, or beyond a tolerance
};

// The images of one plate or detector and size class, with every reference it has.
struct PlateSection {
  QString name;  // the plate, with its size class when the plate has two
  std::string detectorId, sizeClass;
  std::vector<ReportedImage> images;
  std::vector<Reference> references;
  int colour = 0;
};

struct UnitSection {
  QString title;  // "Appareil : Acme CR 2, n° de série CR-9"
  QString site;
  std::vector<PlateSection> plates;
};

// The reference valid at an image's date: the last one acquired at or before it (by date, then
// UID), as the history judges it.
const Reference* referenceAt(const std::vector<Reference>& references, const ImageRecord& image) {
  if (image.acquired.empty())
    return nullptr;
  const Reference* valid = nullptr;
  for (const Reference& reference : references)
    if (std::make_pair(reference.image.acquired, reference.image.sopInstanceUid) <=
        std::make_pair(image.acquired, image.sopInstanceUid))
      valid = &reference;
  return valid;
}

QString resultOf(const ReportedImage& one) {
  if (one.image.acquired.empty())
    return QString::fromUtf8(kUnknownDate);
  if (!one.reference)
    return QStringLiteral("—");
  if (one.reference->image.sopInstanceUid == one.image.sopInstanceUid)
    return QStringLiteral("référence");
  QString result = one.comparison.exceeds() ? QStringLiteral("hors tolérance") : QStringLiteral("dans la tolérance");
  if (!one.comparison.warnings.empty())
    result += QStringLiteral(" (réglages)");
  for (const std::string& missing : one.comparison.missing())
    result += QStringLiteral(" (") + text(missing) + QStringLiteral(" absent)");
  return result;
}

QString roi1Deviation(const ReportedImage& one) {
  for (const BaselineDeviation& d : one.comparison.deviations)
    if (d.quantity == "ROI 1 moyenne" && !std::isnan(d.deviation))
      return number(d.deviation, 1);
  return QStringLiteral("—");
}

// A table of the report: its rows, the flagged ones in red; a column whose text is too long
// for it (a file's name) shows it in full on a line of its own under the row.
struct Table {
  QString caption;  // the unit and plate, said again with "(suite)" on the next pages
  QStringList header;
  std::vector<QStringList> rows;
  std::vector<bool> flagged;
  std::vector<QColor> marks;  // a colour square in the first column, when given
  int fullColumn = -1;
  int wrapColumns = 0;  // the last columns that take the remaining width and wrap their words
};

// Pages of text, tables and plots, written from top to bottom, a new page when the next piece
// does not fit; every page with the report's title and period at its head and "n / N" at its
// foot. Laid out twice: first to count the pages (without the maps), then to draw them.
class Pages {
public:
  Pages(QPdfWriter& pdf, QPainter& onPdf, QString heading, int total, bool drawing)
      : writer(pdf), painter(onPdf), title(std::move(heading)), pages(total), draw(drawing) {
    const QRect sheet = painter.viewport();
    width = sheet.width();
    unit = pdf.resolution() / 72.0;
    bottom = sheet.height() - static_cast<int>(14 * unit);
    startPage();
  }

  int count() const { return page; }
  double points() const { return unit; }
  int pageWidth() const { return width; }
  QPainter& on() { return painter; }

  void finish() { footer(); }

  void need(int height) {
    if (y + height > bottom)
      newPage();
  }
  int lineHeight(int size) {
    painter.setFont(font(size, false));
    return painter.fontMetrics().height();
  }
  // A heading, kept with at least `keep` pixels of what follows it.
  void heading(const QString& words, int size, int keep) {
    need(lineHeight(size) + static_cast<int>(6 * unit) + keep);
    space(static_cast<int>(6 * unit));
    line(words, size, true);
  }
  // A line of text, wrapped at spaces when it is longer than the page (and inside a word longer
  // than a line, a file's name, rather than cut).
  void line(const QString& words, int size, bool bold = false, const QColor& colour = Qt::black) {
    painter.setFont(font(size, bold));
    QTextOption wrapped;
    wrapped.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QRectF needed = painter.boundingRect(QRectF(0, 0, width, 100000), words, wrapped);
    const int height = static_cast<int>(std::ceil(needed.height()));
    need(height);
    painter.setPen(colour);
    painter.drawText(QRectF(0, y, width, height), words, wrapped);
    y += height;
  }
  void space(int pixels) { y += pixels; }

  void table(const Table& table) {
    const QFont normal = font(7, false), bold = font(7, true);
    const QFontMetrics metrics(normal, painter.device()), boldMetrics(bold, painter.device());
    const int pad = static_cast<int>(1.8 * unit), columns = table.header.size();
    const int markWidth = table.marks.empty() ? 0 : static_cast<int>(10 * unit);
    // Each column as wide as its widest cell and never narrower than its longest header word; the
    // room left over is shared by all. When the cells do not fit, the wrapping columns and the
    // full-text column share what the others leave, by their widths.
    const auto shares = [&](int c) { return c == table.fullColumn || c >= columns - table.wrapColumns; };
    std::vector<int> natural(columns, 0), minimum(columns, 0);
    for (int c = 0; c < columns; ++c) {
      for (const QString& word : table.header[c].split(QLatin1Char(' ')))
        minimum[c] = std::max(minimum[c], boldMetrics.horizontalAdvance(word) + 2 * pad);
      natural[c] = minimum[c];
      for (const QStringList& row : table.rows)
        natural[c] = std::max(natural[c], metrics.horizontalAdvance(row.value(c)) + 2 * pad);
      if (!shares(c))
        minimum[c] = natural[c];
    }
    natural[0] += markWidth;
    minimum[0] += markWidth;
    std::vector<int> widths = natural;
    const int wanted = std::accumulate(natural.begin(), natural.end(), 0);
    if (wanted <= width) {
      for (int& w : widths)
        w += (width - wanted) / columns;
    } else {
      int fixed = 0, sharing = 0;
      for (int c = 0; c < columns; ++c)
        (shares(c) ? sharing : fixed) += natural[c];
      const int left = std::max(0, width - fixed);
      for (int c = 0; c < columns; ++c)
        if (shares(c))
          widths[c] = std::max(minimum[c], static_cast<int>(static_cast<long long>(left) * natural[c] / std::max(1, sharing)));
    }
    // The columns are scaled down together only when they cannot fit at all.
    const int total = std::accumulate(widths.begin(), widths.end(), 0);
    if (total > width)
      for (int& w : widths)
        w = w * width / total;

    const auto cellHeight = [&](const QStringList& cells, const QFontMetrics& m, int skip) {
      int h = m.height();
      for (int c = 0; c < columns; ++c)
        if (c != skip)
          h = std::max(h, m.boundingRect(QRect(0, 0, widths[c] - 2 * pad - (c == 0 ? markWidth : 0), 100000),
                                         Qt::TextWordWrap, cells.value(c))
                              .height());
      return h + 2 * pad;
    };
    const int headerHeight = cellHeight(table.header, boldMetrics, -1);
    const auto drawCells = [&](const QStringList& cells, const QFont& f, int height, const QColor& background,
                               const QColor& mark) {
      painter.setFont(f);
      if (background.isValid())
        painter.fillRect(QRect(0, y, width, height), background);
      int x = 0;
      for (int c = 0; c < columns; ++c) {
        int inner = x + pad;
        if (c == 0 && mark.isValid()) {
          const int side = static_cast<int>(6 * unit);
          painter.fillRect(QRect(inner, y + (height - side) / 2, side, side), mark);
        }
        if (c == 0)
          inner += markWidth;
        painter.setPen(Qt::black);
        painter.drawText(QRect(inner, y + pad, x + widths[c] - pad - inner, height - 2 * pad),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cells.value(c));
        x += widths[c];
      }
      painter.setPen(QPen(QColor(180, 180, 180), 0.5 * unit));
      painter.drawLine(0, y + height, width, y + height);
      y += height;
    };
    const int captionHeight = table.caption.isEmpty() ? 0 : lineHeight(8);
    const auto drawHeader = [&](bool continued) {
      if (continued && !table.caption.isEmpty())
        line(table.caption + QStringLiteral(" (suite)"), 8, true);
      drawCells(table.header, bold, headerHeight, QColor(225, 230, 240), QColor());
    };
    // The header is never left alone at the foot of a page.
    const int firstRow = table.rows.empty() ? 0 : cellHeight(table.rows.front(), metrics, table.fullColumn);
    need(headerHeight + firstRow + captionHeight);
    drawHeader(false);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const QStringList& row = table.rows[r];
      // A text too long for its column: the cell says so, the text is on its own line below.
      QString full;
      QStringList cells = row;
      if (table.fullColumn >= 0 &&
          metrics.horizontalAdvance(row.value(table.fullColumn)) > widths[table.fullColumn] - 2 * pad) {
        full = row.value(table.fullColumn);
        cells[table.fullColumn] = QStringLiteral("(ci-dessous)");
      }
      const int height = cellHeight(cells, metrics, -1);
      const int fullHeight = full.isEmpty() ? 0 : metrics.height() + pad;
      if (y + height + fullHeight > bottom) {
        newPage();
        drawHeader(true);
      }
      const QColor background = r < table.flagged.size() && table.flagged[r] ? QColor(250, 205, 205) : QColor();
      drawCells(cells, normal, height, background, r < table.marks.size() ? table.marks[r] : QColor());
      if (!full.isEmpty()) {
        // On one line, in a smaller type when even the page's width is too short for it.
        const QString said = table.header.value(table.fullColumn) + QStringLiteral(" : ") + full;
        QFont small = normal;
        const int room = width - widths[0] - pad;
        while (small.pointSizeF() > 4 && QFontMetrics(small, painter.device()).horizontalAdvance(said) > room)
          small.setPointSizeF(small.pointSizeF() - 0.5);
        painter.setFont(small);
        painter.setPen(Qt::black);
        painter.drawText(QRect(pad + widths[0], y, room, fullHeight), Qt::AlignLeft | Qt::AlignVCenter, said);
        painter.setPen(QPen(QColor(180, 180, 180), 0.5 * unit));
        painter.drawLine(0, y + fullHeight, width, y + fullHeight);
        y += fullHeight;
      }
    }
  }

  // Trend plots, two side by side, under a heading kept with their first row.
  void plots(const std::vector<TrendPlot>& trends, const QString& caption) {
    const int gap = static_cast<int>(14 * unit), half = (width - gap) / 2;
    for (std::size_t i = 0; i < trends.size(); i += 2) {
      double height = 0;
      for (std::size_t j = i; j < std::min(trends.size(), i + 2); ++j)
        height = std::max(height, trends[j].height(painter, half, unit));
      if (i == 0)
        heading(caption, 10, static_cast<int>(height));
      need(static_cast<int>(height));
      for (std::size_t j = i; j < std::min(trends.size(), i + 2); ++j)
        trends[j].draw(painter, QRectF((j - i) * (half + gap), y, half, height), unit);
      y += static_cast<int>(height + 6 * unit);
    }
  }

  // Images side by side, four to a row, each with its caption, under a heading kept with them.
  void thumbnails(const std::vector<std::pair<QImage, QString>>& images, const QString& caption) {
    const int columns = 4, gap = static_cast<int>(12 * unit), cell = (width - (columns - 1) * gap) / columns;
    painter.setFont(font(7, false));
    const int captionHeight = painter.fontMetrics().height() * 2;
    for (std::size_t i = 0; i < images.size(); i += columns) {
      int rowHeight = 0;
      for (std::size_t j = i; j < std::min(images.size(), i + columns); ++j)
        rowHeight = std::max(rowHeight, images[j].first.height() * cell / std::max(1, images[j].first.width()));
      if (i == 0)
        heading(caption, 9, rowHeight + captionHeight + gap);
      need(rowHeight + captionHeight + gap);
      for (std::size_t j = i; j < std::min(images.size(), i + columns); ++j) {
        const int x = static_cast<int>(j - i) * (cell + gap);
        const QImage& image = images[j].first;
        const int h = image.height() * cell / std::max(1, image.width());
        // A map is flat colours and small type: kept exact, it is also smaller than as a JPEG.
        if (draw) {
          painter.setRenderHint(QPainter::LosslessImageRendering);
          painter.drawImage(QRect(x, y, cell, h), image);
          painter.setRenderHint(QPainter::LosslessImageRendering, false);
        }
        painter.setFont(font(7, false));
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, y + rowHeight, cell, captionHeight), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         images[j].second);
      }
      y += rowHeight + captionHeight + gap;
    }
  }

private:
  static QFont font(int size, bool bold) { return reportFont(size, bold); }
  void startPage() {
    painter.setFont(font(7, false));
    painter.setPen(QColor(90, 90, 90));
    const int height = painter.fontMetrics().height();
    painter.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setPen(QPen(QColor(160, 160, 160), 0.5 * unit));
    painter.drawLine(0, height + static_cast<int>(2 * unit), width, height + static_cast<int>(2 * unit));
    y = height + static_cast<int>(8 * unit);
  }
  void footer() {
    painter.setFont(font(7, false));
    painter.setPen(QColor(90, 90, 90));
    const int height = painter.fontMetrics().height();
    const QRect sheet = painter.viewport();
    painter.drawText(QRect(0, sheet.height() - height, width, height), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("%1 / %2").arg(page).arg(pages > 0 ? QString::number(pages) : QStringLiteral("?")));
  }
  void newPage() {
    footer();
    writer.newPage();
    ++page;
    startPage();
  }

  QPdfWriter& writer;
  QPainter& painter;
  QString title;
  int pages = 0;
  bool draw = true;
  int page = 1;
  double unit = 1.0;
  int width = 0;
  int bottom = 0;
  int y = 0;
};

}  // namespace

bool ReportRequest::covers(const ImageRecord& image) const {
  const auto named = [](const std::vector<std::string>& names, const std::string& value) {
    return names.empty() || std::find(names.begin(), names.end(), value) != names.end();
  };
  if (!named(sites, image.institution) || !named(units, image.serialNumber) || !named(plates, image.detectorId))
    return false;
  const QDate date = dayOf(image.acquired);
  if (!date.isValid())
    return !from.isValid() && !to.isValid();
  return (!from.isValid() || date >= from) && (!to.isValid() || date <= to);
}

const char* const kReportCancelled = "rapport annulé";

std::string periodVerdict(int nonConforming, const QDate& lastImage, const QDate& asOf, int periodicityDays) {
  std::vector<std::string> said;
  if (nonConforming > 0)
    said.push_back("Non-conformités : " + std::to_string(nonConforming));
  if (lastImage.isValid() && asOf.isValid() && lastImage.daysTo(asOf) > periodicityDays)
    said.push_back("Contrôle en retard (" + std::to_string(lastImage.daysTo(asOf)) + " jours depuis la dernière image)");
  if (said.empty())
    return "Conforme";
  std::string joined = said.front();
  for (std::size_t i = 1; i < said.size(); ++i)
    joined += " ; " + said[i];
  return joined;
}

namespace {

// The period's images by unit and plate or detector and size class, each judged against the
// reference valid at its date.
std::vector<UnitSection> sectionsOf(HistoryDatabase& history, std::vector<ImageRecord> images,
                                    const BaselineCriteria& criteria) {
  std::map<std::string, std::map<std::pair<std::string, std::string>, std::vector<ImageRecord>>> units;
  for (ImageRecord& image : images) {
    const std::string unit = image.manufacturer + "\n" + image.model + "\n" + image.serialNumber;
    units[unit][{image.detectorId, image.sizeClass}].push_back(std::move(image));
  }
  std::vector<UnitSection> sections;
  for (auto& [key, plates] : units) {
    UnitSection section;
    const ImageRecord& any = plates.begin()->second.front();
    section.title = QStringLiteral("Appareil : ") + text(any.manufacturer + " " + any.model) +
                    QStringLiteral(", n° de série ") + text(any.serialNumber);
    section.site = text(any.institution);
    std::map<std::string, int> formats;
    for (const auto& [plate, unused] : plates)
      ++formats[plate.first];
    for (auto& [plate, plateImages] : plates) {
      PlateSection one;
      one.detectorId = plate.first;
      one.sizeClass = plate.second;
      one.name = text(plate.first) +
                 (formats[plate.first] > 1 ? QStringLiteral(" (") + text(plate.second) + QLatin1Char(')') : QString());
      one.colour = static_cast<int>(section.plates.size());
      one.references = history.references(plateImages.front());
      for (ImageRecord& image : plateImages) {
        ReportedImage reported;
        reported.reference = referenceAt(one.references, image);
        if (reported.reference && reported.reference->image.sopInstanceUid != image.sopInstanceUid)
          reported.comparison = compareWithBaseline(image, reported.reference->image, criteria);
        reported.findings = imageFindings(image, reported.reference, criteria);
        reported.flagged = !reported.findings.empty() || reported.comparison.exceeds();
        reported.image = std::move(image);
        one.images.push_back(std::move(reported));
      }
      section.plates.push_back(std::move(one));
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

qint64 msecsOf(const std::string& iso) {
  return QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// The four trends of a unit: each plate's points and its references over the period.
std::vector<TrendPlot> trendsOf(const UnitSection& unit, const BaselineCriteria& criteria) {
  struct Quantity {
    const char* title;
    std::function<double(const ImageRecord&)> value;
    bool relative;
    const char* suffix;
  };
  const auto dPv = [](const ImageRecord& image) { return image.uniformity ? image.uniformity->maxDPv : std::nan(""); };
  const auto dSnr = [](const ImageRecord& image) { return image.uniformity ? image.uniformity->maxDSnr : std::nan(""); };
  const std::vector<std::vector<Quantity>> plots = {
      {{"ROI 1 : moyenne", roi1Mean, true, ""}},
      {{"ROI 1 : RSB", roi1Snr, true, ""}},
      {{"mAs", [](const ImageRecord& image) { return image.mas; }, true, ""}},
      {{"Écarts d'homogénéité max (%)", dPv, false, " PV"}, {"", dSnr, false, " RSB"}}};
  const QLocale french = frenchLocale();
  std::vector<TrendPlot> trends;
  for (const std::vector<Quantity>& quantities : plots) {
    std::vector<PlotSeries> series;
    for (const PlateSection& plate : unit.plates)
      for (std::size_t q = 0; q < quantities.size(); ++q) {
        const Quantity& quantity = quantities[q];
        PlotSeries one;
        one.name = plate.name + QString::fromUtf8(quantity.suffix);
        one.colour = plateColour(plate.colour);
        one.dashed = q > 0;
        qint64 first = 0, last = 0;
        for (const ReportedImage& image : plate.images) {
          const double value = quantity.value(image.image);
          if (std::isnan(value) || image.image.acquired.empty())
            continue;
          const qint64 at = msecsOf(image.image.acquired);
          first = one.points.empty() ? at : first;
          last = at;
          one.points.emplace_back(at, value);
          one.flagged.push_back(image.flagged);
        }
        // Each reference from its date (or the period's first image) to the next one's (or the
        // last image): the band the images were judged against.
        if (q == 0 && !one.points.empty())
          for (std::size_t r = 0; r < plate.references.size(); ++r) {
            const double value = quantity.value(plate.references[r].image);
            const qint64 from = std::max(first, msecsOf(plate.references[r].image.acquired));
            const qint64 to = r + 1 < plate.references.size() ? msecsOf(plate.references[r + 1].image.acquired) : last;
            if (std::isnan(value) || to < from)
              continue;
            const double band = quantity.relative ? std::abs(value) * criteria.relativePct / 100.0 : criteria.points;
            one.references.push_back({from, std::min(to, last), value, band});
          }
        series.push_back(std::move(one));
      }
    const bool relative = quantities.front().relative;
    const QString note = QStringLiteral("tirets : référence ; bande : tolérance ± ") +
                         french.toString(relative ? criteria.relativePct : criteria.points, 'f', 1) +
                         (relative ? QStringLiteral(" %") : QStringLiteral(" points (écart PV)"));
    trends.emplace_back(QString::fromUtf8(quantities.front().title), std::move(series), note);
  }
  return trends;
}

// The d_PV map of an image whose file is still the one recorded, scaled to the report's width;
// a null image when it cannot be read.
QImage mapOf(const ReportedImage& reported, const ReportRequest& request, int width, QString& caption) {
  const ImageRecord& image = reported.image;
  try {
    const DicomFile dicom(image.path);
    if (!dicom.getReadFailure().empty() || !dicom.getImageDefect().empty() ||
        dicom.getTrimmed(HeaderField::SopInstanceUid) != image.sopInstanceUid)
      return QImage();
    StoredPixels pixels;
    pixels.read(dicom);
    const QuarterTurn turn = quarterTurnOf(dicom);
    const UniformityResult result = analyseUniformity(pixels.view(turn), turnedSpacing(dicom.getSpacing(), turn),
                                                      request.uniformity, {}, imageFieldOf(dicom, pixels, request.zones));
    const std::string png =
        uniformityMapPng(result, UniformityMap::Pv, QFileInfo(QFile::decodeName(image.path.c_str())).fileName().toStdString());
    const QImage map = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()));
    // The verdict of the uniformity, and what else made the image flagged.
    caption = day(image.acquired) + QStringLiteral(" ") + text(image.detectorId) + QStringLiteral(" : ") +
              text(result.verdict());
    if (reported.flagged && reported.comparison.exceeds())
      caption += QStringLiteral(" ; ") + resultOf(reported);
    else if (reported.flagged && !reported.comparison.warnings.empty())
      caption += QStringLiteral(" ; réglages différents de la référence");
    return map.width() > width ? map.scaledToWidth(width, Qt::SmoothTransformation) : map;
  } catch (const FalvaneError&) {
    return QImage();
  }
}

struct UnitMaps {
  std::vector<std::pair<QImage, QString>> maps;
  QStringList unreadable;
};

// Everything the report says, laid out on the pages.
void layOut(Pages& pages, const ReportRequest& request, const std::vector<UnitSection>& sections,
            const std::vector<UnitMaps>& maps, HistoryDatabase& history, const QString& period, const QStringList& sites,
            const QDate& asOf) {
  const QLocale french = frenchLocale();
  pages.line(QStringLiteral("Contrôle qualité : homogénéité du récepteur"), 16, true);
  pages.line(QStringLiteral("Site : ") + (sites.isEmpty() ? QStringLiteral("non renseigné") : sites.join(QStringLiteral(", "))), 10);
  pages.line(period, 10);
  pages.line(QStringLiteral("Protocole : ") + text(request.signOff.protocol), 9);
  pages.line(QStringLiteral("Rapport établi le ") + request.today.toString(QStringLiteral("dd/MM/yyyy")) +
                 QStringLiteral(" par Falvane ") + text(request.version),
             8);
  pages.line(QStringLiteral("Critères appliqués : homogénéité de chaque image selon ses réglages (écart de PV ≤ ") +
                 french.toString(request.uniformity.tolerancePv, 'f', 1) + QStringLiteral(" %, écart de RSB ≤ ") +
                 french.toString(request.uniformity.toleranceSnr, 'f', 1) +
                 QStringLiteral(" %) ; reproductibilité à long terme, par rapport à la référence valable à la date de chaque "
                                "image : moyennes et RSB des ROIs, mAs, PV et RSB moyens : ") +
                 text(criterionRule(Criterion::Relative, request.criteria)) +
                 QStringLiteral(" ; écarts d'homogénéité max : ") + text(criterionRule(Criterion::Points, request.criteria)) +
                 QStringLiteral(" ; kV, anode et filtre : identiques à la référence ; périodicité : ") +
                 QString::number(request.signOff.periodicityDays) + QStringLiteral(" jours."),
             8);

  // The summary: one line per unit, plate or detector and size class.
  Table summary;
  summary.header = QStringList{"Site", "Appareil", "Plaque / détecteur", "Format", "Images", "Dernière image", "Verdict de la période"};
  summary.wrapColumns = 1;
  for (const UnitSection& unit : sections)
    for (const PlateSection& plate : unit.plates) {
      int nonConforming = 0;
      QDate last;
      for (const ReportedImage& image : plate.images) {
        nonConforming += image.flagged ? 1 : 0;
        const QDate date = dayOf(image.image.acquired);
        last = date.isValid() && (!last.isValid() || date > last) ? date : last;
      }
      const ImageRecord& any = plate.images.front().image;
      summary.rows.push_back({unit.site.isEmpty() ? QStringLiteral("—") : unit.site, text(any.model + ", " + any.serialNumber),
                              text(plate.detectorId), text(plate.sizeClass), QString::number(plate.images.size()),
                              last.isValid() ? last.toString(QStringLiteral("dd/MM/yyyy")) : QString::fromUtf8(kUnknownDate),
                              text(periodVerdict(nonConforming, last, asOf, request.signOff.periodicityDays))});
      const bool overdue = last.isValid() && last.daysTo(asOf) > request.signOff.periodicityDays;
      summary.marks.push_back(nonConforming > 0 ? flaggedColour() : overdue ? QColor(235, 150, 0) : QColor(40, 160, 60));
    }
  pages.heading(QStringLiteral("Synthèse par appareil, plaque ou détecteur et format"), 11, pages.lineHeight(7) * 4);
  pages.table(summary);

  // Every finding of the period, with the comment or corrective action written for it.
  Table findings;
  findings.caption = QStringLiteral("Non-conformités");
  findings.header = QStringList{"Date", "Appareil", "Plaque / détecteur", "Fichier", "Constat",
                                "Commentaire / action corrective"};
  findings.fullColumn = 3;
  findings.wrapColumns = 2;
  for (const UnitSection& unit : sections)
    for (const PlateSection& plate : unit.plates)
      for (const ReportedImage& image : plate.images) {
        if (image.findings.empty())
          continue;
        const std::optional<ImageComment> comment = history.comment(image.image.sopInstanceUid);
        const QString said = comment ? text(comment->comment) + QStringLiteral(" (") + text(comment->setBy) +
                                           QStringLiteral(", ") + text(frenchLocalTime(comment->setAt)) + QLatin1Char(')')
                                     : QString();
        for (const std::string& finding : image.findings)
          findings.rows.push_back({day(image.image.acquired), text(image.image.serialNumber), plate.name,
                                   fileNameOf(image.image), text(finding), said});
      }
  pages.heading(QStringLiteral("Non-conformités"), 11, pages.lineHeight(7) * 4);
  if (findings.rows.empty())
    pages.line(QStringLiteral("Aucune non-conformité sur la période."), 9);
  else
    pages.table(findings);

  for (std::size_t u = 0; u < sections.size(); ++u) {
    const UnitSection& unit = sections[u];
    pages.heading(unit.title, 12, pages.lineHeight(9) * 6);
    QStringList plateNames;
    for (const PlateSection& plate : unit.plates)
      plateNames << plate.name;
    pages.line(QStringLiteral("Plaques ou détecteurs : ") + plateNames.join(QStringLiteral(", ")), 9);
    for (const PlateSection& plate : unit.plates) {
      pages.heading(QStringLiteral("Plaque ou détecteur ") + text(plate.detectorId) + QStringLiteral(", format ") +
                        text(plate.sizeClass),
                    10, pages.lineHeight(8) * 5);
      // Its references that judge an image of the period.
      for (const Reference& reference : plate.references) {
        const bool used = std::any_of(plate.images.begin(), plate.images.end(), [&](const ReportedImage& image) {
          return image.reference && image.reference->image.sopInstanceUid == reference.image.sopInstanceUid;
        });
        if (!used)
          continue;
        QString said = QStringLiteral("Référence de ") + text(plate.detectorId) + QStringLiteral(" (") + text(plate.sizeClass) +
                       QStringLiteral(") à partir du ") + text(frenchDateTime(reference.image.acquired)) +
                       QStringLiteral(" : ") + fileNameOf(reference.image) + QStringLiteral(" (ROI 1 moyenne ") +
                       number(roi1Mean(reference.image), 1) + QStringLiteral(", RSB ") + number(roi1Snr(reference.image), 1) +
                       QStringLiteral(", mAs ") + number(reference.image.mas, 1) + QStringLiteral(")");
        said += reference.automatic ? QStringLiteral(", première image")
                                    : QStringLiteral(", définie le ") + text(frenchLocalTime(reference.setAt)) +
                                          QStringLiteral(" par ") + text(reference.setBy.empty() ? "?" : reference.setBy) +
                                          (reference.reason.empty() ? QString() : QStringLiteral(" : ") + text(reference.reason));
        pages.line(said, 8);
      }
      Table table;
      table.caption = unit.title + QStringLiteral(" — ") + plate.name;
      table.header = QStringList{"Date", "Fichier", "kV", "mAs", "ROI 1 moy.", "ROI 1 RSB", "PV moy.", "Écart PV max (%)",
                                 "Écart RSB max (%)", "Homogénéité", "Référence du", "Écart ROI 1 (%)", "Résultat"};
      table.fullColumn = 1;
      for (const ReportedImage& one : plate.images) {
        const ImageRecord& image = one.image;
        const bool hasUniformity = image.uniformity.has_value();
        table.rows.push_back({day(image.acquired), fileNameOf(image), number(image.kvp, 0),
                              std::isnan(image.mas) ? QStringLiteral("absent") : number(image.mas, 1),
                              number(roi1Mean(image), 1), number(roi1Snr(image), 1),
                              hasUniformity ? number(image.uniformity->pvMean, 1) : QStringLiteral("—"),
                              hasUniformity ? number(image.uniformity->maxDPv, 1) : QStringLiteral("—"),
                              hasUniformity ? number(image.uniformity->maxDSnr, 1) : QStringLiteral("—"),
                              hasUniformity ? text(image.uniformity->verdict) : QStringLiteral("—"),
                              one.reference ? day(one.reference->image.acquired) : QStringLiteral("—"), roi1Deviation(one),
                              resultOf(one)});
        table.flagged.push_back(one.flagged);
      }
      pages.table(table);
    }
    pages.plots(trendsOf(unit, request.criteria),
                QStringLiteral("Tendances : ") + unit.title.mid(unit.title.indexOf(QLatin1Char(':')) + 2));
    if (!maps[u].maps.empty())
      pages.thumbnails(maps[u].maps,
                       QStringLiteral("Cartes des écarts de PV (images non conformes et dernière image de chaque plaque)"));
    // The reader of the report must know why an image has no map.
    for (const QString& gone : maps[u].unreadable)
      pages.line(QStringLiteral("Fichier illisible ou déplacé, pas de carte : ") + gone, 8, false);
  }

  // The sign-off, kept whole on one page.
  const int signature = pages.lineHeight(9) * 8;
  pages.heading(QStringLiteral("Visa"), 11, signature);
  const QString operatorName = text(request.signOff.operatorName), physicist = text(request.signOff.physicistName);
  const QString blank = QStringLiteral("________________________");
  pages.line(QStringLiteral("Opérateur : ") + (operatorName.isEmpty() ? blank : operatorName) +
                 QStringLiteral("      Date : ____/____/________      Signature :"),
             9);
  pages.space(pages.lineHeight(9) * 2);
  pages.line(QStringLiteral("Physicien médical : ") + (physicist.isEmpty() ? blank : physicist) +
                 QStringLiteral("      Date : ____/____/________      Signature :"),
             9);
  pages.space(pages.lineHeight(9) * 2);
}

}  // namespace

bool writePdfReport(HistoryDatabase& history, const ReportRequest& request, const std::string& path,
                    std::string& problem) {
  const auto going = [&](int done, int total) {
    if (!request.progress || request.progress(done, total))
      return true;
    problem = kReportCancelled;
    return false;
  };
  // Only the period's records are read.
  const std::string fromDay = request.from.isValid() ? request.from.toString(Qt::ISODate).toStdString() : std::string();
  const std::string toDay = request.to.isValid() ? request.to.toString(Qt::ISODate).toStdString() : std::string();
  std::vector<ImageRecord> images;
  for (ImageRecord& image : history.recordsAcquired(fromDay, toDay))
    if (request.covers(image))
      images.push_back(std::move(image));
  if (images.empty()) {
    problem = "aucune image enregistrée sur la période";
    return false;
  }
  std::set<std::string> siteSet;
  std::string firstDate, lastDate;
  for (const ImageRecord& image : images) {
    if (!image.institution.empty())
      siteSet.insert(image.institution);
    if (!image.acquired.empty()) {
      firstDate = firstDate.empty() ? image.acquired : std::min(firstDate, image.acquired);
      lastDate = std::max(lastDate, image.acquired);
    }
  }
  QStringList sites;
  for (const std::string& site : siteSet)
    sites << text(site);
  const QString period = firstDate.empty() ? QStringLiteral("Période : dates inconnues")
                                           : QStringLiteral("Période : du ") + day(firstDate) + QStringLiteral(" au ") + day(lastDate);
  const std::vector<UnitSection> sections = sectionsOf(history, std::move(images), request.criteria);
  // Late is counted to the day the report is made, or to the period's end when it is before.
  const QDate asOf = request.to.isValid() && request.to < request.today ? request.to : request.today;

  // The maps that matter: each flagged image's and the last image of each plate.
  std::vector<std::vector<const ReportedImage*>> mapped(sections.size());
  int total = 2;
  for (std::size_t u = 0; u < sections.size(); ++u)
    for (const PlateSection& plate : sections[u].plates)
      for (std::size_t i = 0; i < plate.images.size(); ++i)
        if (plate.images[i].flagged || i + 1 == plate.images.size()) {
          mapped[u].push_back(&plate.images[i]);
          ++total;
        }
  int done = 1;
  if (!going(done, total))
    return false;
  std::vector<UnitMaps> maps(sections.size());
  constexpr int kMapWidth = 760;  // a quarter of the page's width at 300 dpi
  for (std::size_t u = 0; u < sections.size(); ++u) {
    std::sort(mapped[u].begin(), mapped[u].end(), [](const ReportedImage* a, const ReportedImage* b) {
      return std::make_pair(a->image.acquired, a->image.sopInstanceUid) <
             std::make_pair(b->image.acquired, b->image.sopInstanceUid);
    });
    for (const ReportedImage* image : mapped[u]) {
      QString caption;
      QImage map = mapOf(*image, request, kMapWidth, caption);
      if (map.isNull())
        maps[u].unreadable.push_back(QFile::decodeName(image->image.path.c_str()));
      else
        maps[u].maps.emplace_back(std::move(map), caption);
      if (!going(++done, total))
        return false;
    }
  }

  const auto setUp = [&](QPdfWriter& writer) {
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(QStringLiteral("Falvane : rapport de contrôle qualité"));
    writer.setCreator(QStringLiteral("Falvane ") + text(request.version));
  };
  const QString heading = QStringLiteral("Falvane : rapport de contrôle qualité, homogénéité du récepteur — ") + period;
  // First laid out to count the pages, without drawing the maps.
  int pageCount = 0;
  {
    QBuffer discarded;
    discarded.open(QIODevice::WriteOnly);
    QPdfWriter counting(&discarded);
    setUp(counting);
    QPainter painter(&counting);
    Pages pages(counting, painter, heading, 0, false);
    layOut(pages, request, sections, maps, history, period, sites, asOf);
    pages.finish();
    pageCount = pages.count();
  }
  if (!going(done, total))
    return false;

  // Written aside and put in place once complete: a full disk or an interruption leaves the
  // previous report whole, and a link named like the report is replaced, not followed.
  ExportTarget target(path);
  if (!target.open()) {
    problem = target.reason();
    return false;
  }
  QFile output(QFile::decodeName(target.writingPath().c_str()));
  if (!output.open(QIODevice::WriteOnly | QIODevice::Append)) {
    problem = output.errorString().toStdString();
    return false;
  }
  {
    QPdfWriter writer(&output);
    setUp(writer);
    QPainter painter(&writer);
    Pages pages(writer, painter, heading, pageCount, true);
    layOut(pages, request, sections, maps, history, period, sites, asOf);
    pages.finish();
    painter.end();
  }
  output.close();
  if (output.error() != QFile::NoError) {
    problem = output.errorString().toStdString();
    return false;
  }
  if (!going(total, total))
    return false;
  if (!target.commit()) {
    problem = target.reason();
    return false;
  }
  return true;
}
