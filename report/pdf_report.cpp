#include "pdf_report.h"

#include "header_text.h"

#include "baseline.h"
#include "detector_response.h"
#include "dicom_file.h"
#include "history_dates.h"
#include "export_target.h"
#include "falvane_error.h"
#include "french_typography.h"
#include "stored_pixels.h"
#include "examination.h"
#include "judgment_criteria.h"
#include "profile_plot.h"
#include "trend_plot.h"
#include "uniformity_png.h"
#include "uniformity_settings.h"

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
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

namespace {

// A value from a file's header or name as the report draws it: on one line, and without the
// bidirectional controls that could reorder the report's own words around it.
QString plain(QString value) {
  // Built one character at a time: a bidirectional control is dropped, a control character or line
  // separator becomes one space. "A", line feed, "B" gives "A B"; a carriage return with a line
  // feed gives two spaces.
  QString shown;
  for (const QChar c : value) {
    const ushort code = c.unicode();
    const bool bidi = code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                      (code >= 0x2066 && code <= 0x2069);
    // Dropped and not replaced by a space, because these characters have no width: a space here
    // would split a word that reads as one.
    if (bidi)
      continue;
    // Below 0x20 also takes in the tab, so a cell's text stays on one line until the table wraps
    // it itself.
    const bool lineBreak = code < 0x20 || code == 0x7F || code == 0x85 || code == 0x2028 || code == 0x2029;
    shown += lineBreak ? QChar(' ') : c;
  }
  return shown;
}

// The way for header, database and settings texts to reach the page: decoded from UTF-8, then
// passed through plain(). A new field drawn in the report belongs here too, or its line breaks
// would upset the heights reckoned for it.
QString text(const std::string& utf8) { return plain(QString::fromStdString(utf8)); }

QString number(double value, int decimals) {
  return std::isnan(value) ? QStringLiteral("—")
                           : QString::fromStdString(withoutSignedZero(QLocale(QLocale::French).toString(value, 'f', decimals).toStdString()));
}

// A text that dayOf() cannot read as a date gives the wording for an unknown date, so callers may
// pass an empty one.
QString day(const std::string& iso) {
  const QDate date = dayOf(iso);
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString::fromUtf8(kUnknownDate);
}

// Takes the first circle labelled 1. Without one it gives NaN, which number() draws as a dash and
// trendsOf() leaves out of the plot.
double roi1Mean(const ImageRecord& image) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return circle.mean;
  return std::nan("");
}

// Same search and same NaN as roi1Mean(), for the signal-to-noise ratio.
double roi1Snr(const ImageRecord& image) {
  for (const ImageRecord::Circle& circle : image.circles)
    if (circle.label == 1)
      return circle.snr;
  return std::nan("");
}

// The path is kept as the bytes of the file system, hence decodeName() and not a UTF-8 conversion.
// The name then goes through plain(), as a file name may hold a line break.
QString fileNameOf(const ImageRecord& image) { return plain(QFileInfo(QFile::decodeName(image.path.c_str())).fileName()); }

// An image of the period with what the report says of it.
struct ReportedImage {
  ImageRecord image;
  const Reference* reference = nullptr;  // the one valid at its date
  // The one it is judged against: the one valid at its date or, for a new reference, the one it
  // replaces.
  const Reference* judgedAgainst = nullptr;
  BaselineCriteria criteria;  // the tolerances its judgment was made with
  // Left as constructed when the image has no reference or is the reference itself.
  BaselineComparison comparison;
  std::vector<std::string> findings;
  bool flagged = false;  // a finding, or beyond a tolerance
};

// The images of one plate or detector, size class and weekly test, with every reference it has.
struct PlateSection {
  QString name;  // the plate, with its size class when the plate has two, and its test on a DBT unit
  std::string detectorId, sizeClass;
  std::string test;  // "" the 2D test, kTomosynthesisTest the reconstructed planes
  std::vector<ReportedImage> images;
  std::vector<Reference> references;
  int colour = 0;
  std::optional<UnitEntry> entry;  // its unit in the register
  std::vector<DuePeriod> missed;   // the unit's due periods without a judged image
};

// One per manufacturer, model and serial number. Built from groups that hold at least one image,
// so neither `plates` nor the images of a plate are empty, and front() may be called on them.
struct UnitSection {
  QString title;  // "Appareil : Acme CR 2, n° de série CR-9"
  QString site;
  std::vector<PlateSection> plates;
};

// The reference valid at an image's date: the last one acquired at or before it (by date, then
// UID), as the history judges it.
const Reference* referenceAt(const std::vector<Reference>& references, const ImageRecord& image) {
  // Without a date there is no telling which reference was valid, so the image gets none and is
  // not compared.
  if (image.acquired.empty())
    return nullptr;
  // Each match replaces the one before, so `references` must come in ascending order of date and
  // UID. With references of 10 January and 1 March, an image of 15 February matches the first and
  // not the second, and gets the first. A reference compares equal to itself and so is its own
  // reference, which resultOf() and sectionsOf() test for.
  const Reference* valid = nullptr;
  for (const Reference& reference : references)
    if (std::make_pair(reference.image.acquired, reference.image.sopInstanceUid) <=
        std::make_pair(image.acquired, image.sopInstanceUid))
      valid = &reference;
  return valid;
}

// The reference before the one valid at an image's date, for an image that is itself a reference.
const Reference* judgingReferenceAt(const std::vector<Reference>& references, const ImageRecord& image) {
  const Reference* valid = referenceAt(references, image);
  if (!valid || valid->image.sopInstanceUid != image.sopInstanceUid)
    return valid;
  const Reference* before = nullptr;
  for (const Reference& reference : references)
    if (&reference != valid && std::make_pair(reference.image.acquired, reference.image.sopInstanceUid) <
                                   std::make_pair(image.acquired, image.sopInstanceUid))
      before = &reference;
  return before;
}

bool isReference(const ReportedImage& one) {
  return one.reference && one.reference->image.sopInstanceUid == one.image.sopInstanceUid;
}

QString resultOf(const ReportedImage& one) {
  if (one.image.acquired.empty())
    return QString::fromUtf8(kUnknownDate);
  if (!one.judgedAgainst)
    return isReference(one) ? QStringLiteral("référence") : QStringLiteral("—");
  QString result = isReference(one) ? QStringLiteral("référence ; ") : QString();
  result += one.comparison.exceeds() ? QStringLiteral("hors tolérance") : QStringLiteral("dans la tolérance");
  if (!one.comparison.warnings.empty())
    result += QStringLiteral(" (réglages)");
  for (const std::string& missing : one.comparison.missing())
    result += QStringLiteral(" (") + text(missing) + QStringLiteral(" absent)");
  return result;
}

// Finds the deviation by its label, which must stay the very text compareWithBaseline() gives that
// quantity; with another label the column would show a dash in each row.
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
  // Matched to `rows` by index. It may be shorter: a row without an entry is drawn as not flagged.
  std::vector<bool> flagged;
  std::vector<QColor> marks;  // a colour square in the first column, when given
  // Index of the column whose long texts move below the row; -1 for none, a value that no column
  // index equals.
  int fullColumn = -1;
  int wrapColumns = 0;  // the last columns that take the remaining width and wrap their words
};

// Pages of text, tables and plots, written from top to bottom, a new page when the next piece
// does not fit; every page with the report's title and period at its head and "n / N" at its
// foot. Laid out twice: first to count the pages (without the maps), then to draw them.
class Pages {
public:
  // Starts the first page at once, so the painter must already be active on the writer, with page
  // size, margins and resolution set.
  Pages(QPdfWriter& pdf, QPainter& onPdf, QString heading, int total, bool drawing)
      : writer(pdf), painter(onPdf), title(std::move(heading)), pages(total), draw(drawing) {
    const QRect sheet = painter.viewport();
    width = sheet.width();
    // Pixels of the device per typographic point: at 300 dpi, 300 / 72 = 4.17. Distances below are
    // given in points and multiplied by it.
    unit = pdf.resolution() / 72.0;
    // Keeps 14 points free for the foot, 58 pixels at 300 dpi.
    bottom = sheet.height() - static_cast<int>(14 * unit);
    startPage();
  }

  // The number of the current page, which is the total once everything is laid out.
  int count() const { return page; }
  double points() const { return unit; }
  int pageWidth() const { return width; }
  QPainter& on() { return painter; }

  void finish() {
    flush(0);
    footer();
  }

  // A new page when `height` does not fit under what is drawn (never a page left empty for it).
  void need(int height) {
    if (y + height > bottom && y > pageTop)
      newPage();
  }
  int lineHeight(int size) {
    painter.setFont(font(size, false));
    return painter.fontMetrics().height();
  }
  // A heading: kept, with the lines and headings that follow it, until what they introduce comes
  // (a table, plots, maps), and then drawn on the same page as its first rows.
  void heading(const QString& words, int size) {
    kept.push_back({QString(), 0, false, Qt::black, static_cast<int>(6 * unit)});
    kept.push_back({words, size, true, Qt::black, 0});
  }
  // A line of text, wrapped at spaces when it is longer than the page (and inside a word longer
  // than a line, a file's name, rather than cut); kept with a heading that waits.
  void line(const QString& words, int size, bool bold = false, const QColor& colour = Qt::black) {
    if (!kept.empty())
      kept.push_back({words, size, bold, colour, 0});
    else
      drawLine(words, size, bold, colour);
  }
  void space(int pixels) {
    if (!kept.empty())
      kept.push_back({QString(), 0, false, Qt::black, pixels});
    else
      y += pixels;
  }
  // The headings and lines kept, on the page where `following` pixels of what they introduce fit
  // under them.
  void flush(int following) {
    int height = following;
    for (const Kept& piece : kept)
      height += piece.words.isEmpty() ? piece.space : heightOf(piece.words, piece.size, piece.bold);
    need(height);
    std::vector<Kept> drawn;
    drawn.swap(kept);
    for (const Kept& piece : drawn) {
      if (piece.words.isEmpty())
        y += y > pageTop ? piece.space : 0;
      else
        drawLine(piece.words, piece.size, piece.bold, piece.colour);
    }
  }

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
        natural[c] = std::max(natural[c], metrics.horizontalAdvance(frenchTypography(row.value(c))) + 2 * pad);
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
                                         Qt::TextWordWrap, frenchTypography(cells.value(c)))
                              .height());
      return h + 2 * pad;
    };
    const int headerHeight = cellHeight(table.header, boldMetrics, -1);
    // A text too long for its column: the cell says so, the text is on its own line below.
    const auto fullText = [&](const QStringList& row) {
      return table.fullColumn >= 0 &&
                     metrics.horizontalAdvance(row.value(table.fullColumn)) > widths[table.fullColumn] - 2 * pad
                 ? row.value(table.fullColumn)
                 : QString();
    };
    const auto rowHeight = [&](const QStringList& row) {
      const QString full = fullText(row);
      QStringList cells = row;
      if (!full.isEmpty())
        cells[table.fullColumn] = QStringLiteral("(ci-dessous)");
      return cellHeight(cells, metrics, -1) + (full.isEmpty() ? 0 : metrics.height() + pad);
    };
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
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, frenchTypography(cells.value(c)));
        x += widths[c];
      }
      painter.setPen(QPen(QColor(180, 180, 180), 0.5 * unit));
      painter.drawLine(0, y + height, width, y + height);
      y += height;
    };
    const auto drawHeader = [&](bool continued) {
      if (continued && !table.caption.isEmpty())
        line(table.caption + QStringLiteral(" (suite)"), 8, true);
      drawCells(table.header, bold, headerHeight, QColor(225, 230, 240), QColor());
    };
    // The header, and the headings kept before it, never left at the foot of a page without the
    // first two rows.
    int firstRows = 0;
    for (std::size_t r = 0; r < std::min<std::size_t>(2, table.rows.size()); ++r)
      firstRows += rowHeight(table.rows[r]);
    flush(headerHeight + firstRows);
    drawHeader(false);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const QStringList& row = table.rows[r];
      const QString full = fullText(row);
      QStringList cells = row;
      if (!full.isEmpty())
        cells[table.fullColumn] = QStringLiteral("(ci-dessous)");
      const int height = cellHeight(cells, metrics, -1);
      const int fullHeight = full.isEmpty() ? 0 : metrics.height() + pad;
      // Each page the table goes on to names it again and repeats its header.
      if (y + height + fullHeight > bottom) {
        newPage();
        drawHeader(true);
      }
      const QColor background = r < table.flagged.size() && table.flagged[r] ? QColor(250, 205, 205) : QColor();
      drawCells(cells, normal, height, background, r < table.marks.size() ? table.marks[r] : QColor());
      if (!full.isEmpty()) {
        // On one line, in a smaller type when even the page's width is too short for it.
        const QString said = frenchTypography(table.header.value(table.fullColumn) + QStringLiteral(" : ") + full);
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
  // Plots two by two (trends, profiles), under a heading kept with the first two.
  template <class Plot>
  void plots(const std::vector<Plot>& trends, const QString& caption) {
    const int gap = static_cast<int>(14 * unit), half = (width - gap) / 2;
    for (std::size_t i = 0; i < trends.size(); i += 2) {
      double height = 0;
      for (std::size_t j = i; j < std::min(trends.size(), i + 2); ++j)
        height = std::max(height, trends[j].height(painter, half, unit));
      if (i == 0 && !caption.isEmpty())
        heading(caption, 10);
      flush(static_cast<int>(height));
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
        heading(caption, 9);
      flush(rowHeight + captionHeight + gap);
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
                         frenchTypography(images[j].second));
      }
      y += rowHeight + captionHeight + gap;
    }
  }

private:
  struct Kept {
    QString words;  // empty: a space of `space` pixels
    int size;
    bool bold;
    QColor colour;
    int space;
  };
  static QFont font(int size, bool bold) { return reportFont(size, bold); }
  int heightOf(const QString& words, int size, bool bold) {
    painter.setFont(font(size, bold));
    QTextOption wrapped;
    wrapped.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return static_cast<int>(
        std::ceil(painter.boundingRect(QRectF(0, 0, width, 100000), frenchTypography(words), wrapped).height()));
  }
  void drawLine(const QString& words, int size, bool bold, const QColor& colour) {
    const int height = heightOf(words, size, bold);
    need(height);
    painter.setFont(font(size, bold));
    QTextOption wrapped;
    wrapped.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.setPen(colour);
    painter.drawText(QRectF(0, y, width, height), frenchTypography(words), wrapped);
    y += height;
  }
  void startPage() {
    painter.setFont(font(7, false));
    painter.setPen(QColor(90, 90, 90));
    const int height = painter.fontMetrics().height();
    painter.drawText(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignVCenter, frenchTypography(title));
    painter.setPen(QPen(QColor(160, 160, 160), 0.5 * unit));
    painter.drawLine(0, height + static_cast<int>(2 * unit), width, height + static_cast<int>(2 * unit));
    y = height + static_cast<int>(8 * unit);
    pageTop = y;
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
  int pageTop = 0;
  std::vector<Kept> kept;
};

}  // namespace

// Sites, units and plates must all match, and the date too. Units are matched by serial number and
// plates by detector identifier, as exact texts.
bool ReportRequest::covers(const ImageRecord& image) const {
  // An empty list sets no condition: no site chosen means every site.
  const auto named = [](const std::vector<std::string>& names, const std::string& value) {
    return names.empty() || std::find(names.begin(), names.end(), value) != names.end();
  };
  if (!named(sites, image.institution) || !named(units, image.serialNumber) || !named(plates, image.detectorId))
    return false;
  const QDate date = dayOf(image.acquired);
  // An undated image cannot be placed in a period, so it is covered only when neither bound is
  // given.
  if (!date.isValid())
    return !from.isValid() && !to.isValid();
  // Both bounds are included, and either may be open: from 1 to 31 January takes in the images of
  // both these days.
  return (!from.isValid() || date >= from) && (!to.isValid() || date <= to);
}

// The text writePdfReport() leaves in `problem` when the progress callback asks to stop, by which
// a caller can tell a cancellation from a failure.
const char* const kReportCancelled = "rapport annulé";

namespace {

QString unitTitle(const std::string& manufacturer, const std::string& model, const std::string& serial) {
  return QStringLiteral("Appareil : ") + text(manufacturer + " " + model) + QStringLiteral(", n° de série ") + text(serial);
}

std::string unitKey(const std::string& manufacturer, const std::string& model, const std::string& serial) {
  return manufacturer + "\n" + model + "\n" + serial;
}

// Whether the report's filters name a unit of the register.
bool named(const ReportRequest& request, const UnitEntry& unit) {
  const auto among = [](const std::vector<std::string>& names, const std::string& value) {
    return names.empty() || std::find(names.begin(), names.end(), value) != names.end();
  };
  return among(request.sites, unit.site) && among(request.units, unit.serialNumber) &&
         among(request.plates, unit.detectorId);
}

// The unit's due periods of the report without a judged image of that test, the tomosynthesis
// test from its first plane's period on.
std::vector<DuePeriod> missedOf(HistoryDatabase& history, const UnitEntry& unit, const ReportRequest& request,
                                const std::string& test) {
  std::vector<QDate> days;
  for (const std::string& day : history.judgedDays(unit.id, test))
    days.push_back(QDate::fromString(QString::fromStdString(day), Qt::ISODate));
  UnitEntry dueFrom = unit;
  dueFrom.firstAcquired = unit.firstAcquiredFor(test);
  return missedInReport(dueFrom, days, outOfServiceGaps(history.unitChanges(unit.id)), request.from, request.to,
                        request.today);
}

// A plate's name with its test, on a unit that makes both: "PL01 (tomosynthèse)", "PL01 (2D)".
QString withTest(const QString& name, const std::optional<UnitEntry>& entry, const std::string& test) {
  if (test.empty() && (!entry || entry->tomosynthesisImages == 0))
    return name;
  return name + QStringLiteral(" (") + text(testName(test)) + QLatin1Char(')');
}

// "Contrôle manquant", "Contrôle de tomosynthèse manquant".
QString missedText(const std::string& test) {
  return test.empty() ? QStringLiteral("Contrôle manquant") : QStringLiteral("Contrôle de ") + text(test) +
                                                                  QStringLiteral(" manquant");
}

// The plane an image of the tomosynthesis test stands for: "plan 25 (40,5 mm)"; empty for 2D.
QString planeText(const ImageRecord& image) {
  if (image.test.empty() || image.plane < 0)
    return QString();
  return QStringLiteral("plan ") + QString::number(image.plane + 1) + QStringLiteral(" (") +
         number(image.planeHeightMm, 1) + QStringLiteral(" mm)");
}

ReportedImage judged(ImageRecord image, const std::vector<Reference>& references, const BaselineCriteria& fallback) {
  ReportedImage reported;
  reported.reference = referenceAt(references, image);
  reported.judgedAgainst = judgingReferenceAt(references, image);
  reported.criteria = reproducibilityOf(image.uniformity ? image.uniformity->criteria : std::string(), fallback);
  if (reported.judgedAgainst)
    reported.comparison = compareWithBaseline(image, reported.judgedAgainst->image, reported.criteria);
  reported.findings = imageFindings(image, reported.judgedAgainst, fallback);
  reported.flagged = !reported.findings.empty() || reported.comparison.exceeds();
  reported.image = std::move(image);
  return reported;
}

// The period's images by unit and plate or detector and size class, each judged against its
// reference with the tolerances of its own judgment; and the units of the register the filters
// name that have no image in the period, each as a plate without images.
std::vector<UnitSection> sectionsOf(HistoryDatabase& history, std::vector<ImageRecord> images,
                                    const ReportRequest& request) {
  std::map<std::string, std::map<std::tuple<std::string, std::string, std::string>, std::vector<ImageRecord>>> units;
  for (ImageRecord& image : images) {
    const std::string unit = unitKey(image.manufacturer, image.model, image.serialNumber);
    units[unit][{image.detectorId, image.sizeClass, image.test}].push_back(std::move(image));
  }
  std::map<std::string, UnitSection> sections;
  std::set<std::pair<long long, std::string>> reported;
  for (auto& [key, plates] : units) {
    UnitSection& section = sections[key];
    const ImageRecord& any = plates.begin()->second.front();
    section.title = unitTitle(any.manufacturer, any.model, any.serialNumber);
    section.site = text(any.institution);
    std::map<std::pair<std::string, std::string>, std::set<std::string>> formats;
    for (const auto& [plate, unused] : plates)
      formats[{std::get<0>(plate), std::get<2>(plate)}].insert(std::get<1>(plate));
    for (auto& [plate, plateImages] : plates) {
      PlateSection one;
      one.detectorId = std::get<0>(plate);
      one.sizeClass = std::get<1>(plate);
      one.test = std::get<2>(plate);
      one.colour = static_cast<int>(section.plates.size());
      one.references = history.references(plateImages.front());
      one.entry = history.unitOf(plateImages.front());
      one.name = withTest(text(one.detectorId) + (formats[{one.detectorId, one.test}].size() > 1
                                                      ? QStringLiteral(" (") + text(one.sizeClass) + QLatin1Char(')')
                                                      : QString()),
                          one.entry, one.test);
      if (one.entry) {
        one.missed = missedOf(history, *one.entry, request, one.test);
        reported.insert({one.entry->id, one.test});
      }
      for (ImageRecord& image : plateImages)
        one.images.push_back(judged(std::move(image), one.references, request.criteria));
      section.plates.push_back(std::move(one));
    }
  }
  // Each test due of a unit, without an image in the period: a week of a DBT unit with only its
  // 2D test still has its tomosynthesis test reported, missed.
  for (const UnitEntry& unit : history.units()) {
    if (!named(request, unit))
      continue;
    for (const std::string& test : unit.testsDue()) {
      if (reported.count({unit.id, test}))
        continue;
      UnitSection& section = sections[unitKey(unit.manufacturer, unit.model, unit.serialNumber)];
      if (section.title.isEmpty()) {
        section.title = unitTitle(unit.manufacturer, unit.model, unit.serialNumber);
        section.site = text(unit.site);
      }
      PlateSection one;
      one.detectorId = unit.detectorId;
      one.test = test;
      one.name = withTest(text(unit.detectorId), unit, test);
      one.colour = static_cast<int>(section.plates.size());
      one.entry = unit;
      one.missed = missedOf(history, unit, request, test);
      section.plates.push_back(std::move(one));
    }
  }
  std::vector<UnitSection> ordered;
  for (auto& [key, section] : sections)
    ordered.push_back(std::move(section));
  return ordered;
}

// A text without a time zone is read as local time. Callers skip images without a date before
// asking.
qint64 msecsOf(const std::string& iso) {
  return QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate).toMSecsSinceEpoch();
}

// The four trends of a unit: each plate's points and its references over the period.
// The tolerances of the last image of a plate judged from one time to another.
BaselineCriteria segmentCriteria(const PlateSection& plate, qint64 from, qint64 to, const BaselineCriteria& fallback) {
  BaselineCriteria found = fallback;
  for (const ReportedImage& image : plate.images)
    if (!image.image.acquired.empty() && msecsOf(image.image.acquired) >= from && msecsOf(image.image.acquired) <= to)
      found = image.criteria;
  return found;
}

// The trends of a unit's plates of one test: the 2D test and the tomosynthesis test each have
// their own references and bands, and their own figures, never drawn on the same axes.
std::vector<TrendPlot> trendsOf(const UnitSection& unit, const BaselineCriteria& fallback, const std::string& test) {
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
    std::set<double> tolerances;
    for (const PlateSection& plate : unit.plates)
      for (std::size_t q = 0; q < quantities.size() && plate.test == test; ++q) {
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
            // The tolerance the segment's images were judged with (its last image's).
            const BaselineCriteria judgedWith = segmentCriteria(plate, from, to, fallback);
            const double tolerance = quantity.relative ? judgedWith.relativePct : judgedWith.points;
            tolerances.insert(tolerance);
            const double band = quantity.relative ? std::abs(value) * tolerance / 100.0 : tolerance;
            one.references.push_back({from, std::min(to, last), value, band});
          }
        series.push_back(std::move(one));
      }
    const bool relative = quantities.front().relative;
    QStringList bands;
    for (const double tolerance : tolerances)
      bands << QStringLiteral("± ") + french.toString(tolerance, 'f', 1);
    const QString note = QStringLiteral("tirets : référence ; bande : tolérance ") +
                         (bands.isEmpty() ? QStringLiteral("—") : bands.join(QStringLiteral(" puis "))) +
                         (relative ? QStringLiteral(" %") : QStringLiteral(" points (écart PV)"));
    trends.emplace_back(QString::fromUtf8(quantities.front().title), std::move(series), note);
  }
  return trends;
}

// The uniformity settings an image was judged with, so that its map is drawn as it was judged;
// `fallback` for a judgment that did not keep them.
UniformitySettings settingsOf(const ImageRecord& image, const UniformitySettings& fallback) {
  const std::string criteria = image.uniformity ? image.uniformity->criteria : std::string();
  UniformitySettings settings = fallback;
  for (const std::string& key : uniformitySettingKeys()) {
    const std::string value = criteriaValue(criteria, key);
    std::string problem;
    if (value.empty())
      continue;
    if (value == "illimité") {  // the only setting without a bound
      settings.isolatedMax = std::numeric_limits<double>::infinity();
      continue;
    }
    if (!setUniformitySetting(settings, key, value, problem))
      return fallback;
  }
  return settings;
}

// The image's uniformity analysed again from its file, as it was judged, for its maps; nothing
// when the file cannot be read or is no longer the one recorded.
std::optional<UniformityResult> analysedAgain(const ImageRecord& image, const ReportRequest& request) {
  try {
    const DicomFile dicom(image.path);
    if (!dicom.getReadFailure().empty() || !dicom.getImageDefect().empty() ||
        dicom.getTrimmed(HeaderField::SopInstanceUid) != image.sopInstanceUid)
      return std::nullopt;
    StoredPixels pixels;
    pixels.read(dicom);
    const QuarterTurn turn = quarterTurnOf(dicom);
    // Every stored pixel, as the analysis judges them, read through the detector's response that
    // the judgment kept.
    ImageField field = imageFieldOf(dicom, pixels, request.zones);
    if (image.uniformity) {
      std::string problem;
      DetectorResponse response;
      const std::string kept = criteriaValue(image.uniformity->criteria, "reponse");
      if (!kept.empty() && parseDetectorResponse(kept, response, problem))
        field.response = response;
    }
    return analyseUniformity(pixels.wholeView(turn), turnedSpacing(dicom.getSpacing(), turn),
                             settingsOf(image, request.uniformity), {}, field);
  } catch (const FalvaneError&) {
    return std::nullopt;
  }
}

// A map of the analysis, scaled down to the report's width.
QImage mapImage(const UniformityResult& result, UniformityMap kind, const ImageRecord& image, int width) {
  const std::string png =
      uniformityMapPng(result, kind, QFileInfo(QFile::decodeName(image.path.c_str())).fileName().toStdString());
  const QImage map = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()));
  return map.width() > width ? map.scaledToWidth(width, Qt::SmoothTransformation) : map;
}

// Under a map: the image, the verdict recorded, and what else made the image flagged.
QString mapCaption(const ReportedImage& reported) {
  const ImageRecord& image = reported.image;
  const QString plane = planeText(image);
  QString caption = day(image.acquired) + QStringLiteral(" ") + text(image.detectorId) +
                    (plane.isEmpty() ? QString() : QStringLiteral(", ") + plane) + QStringLiteral(" : ") +
                    (image.uniformity ? text(image.uniformity->verdict) : QStringLiteral("non analysée"));
  if (reported.flagged && reported.comparison.exceeds())
    caption += QStringLiteral(" ; ") + resultOf(reported);
  else if (reported.flagged && !reported.comparison.warnings.empty())
    caption += QStringLiteral(" ; réglages différents de la référence");
  return caption;
}

// An image whose maps the report draws: its d_PV map (flagged, or its plate's last), its map of
// artefacts (its judgment names some), or both.
struct MappedImage {
  const ReportedImage* image;
  bool deviations;
  bool artefacts;
};

struct UnitMaps {
  std::vector<std::pair<QImage, QString>> maps;           // of d_PV
  std::vector<std::pair<QImage, QString>> artefactMaps;  // of the local deviations
  QStringList unreadable;
};

// The days of some images: "12 images du 06/01/2025 au 24/03/2025", "1 image du 06/01/2025".
QString imagesOn(std::vector<QDate> days, int undated) {
  std::sort(days.begin(), days.end());
  const int count = static_cast<int>(days.size()) + undated;
  QString said = QString::number(count) + (count > 1 ? QStringLiteral(" images") : QStringLiteral(" image"));
  if (!days.empty())
    said += days.front() == days.back()
                ? QStringLiteral(" du ") + days.front().toString(QStringLiteral("dd/MM/yyyy"))
                : QStringLiteral(" du ") + days.front().toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" au ") +
                      days.back().toString(QStringLiteral("dd/MM/yyyy"));
  if (undated > 0 && !days.empty())
    said += QStringLiteral(" (dont ") + QString::number(undated) + QStringLiteral(" sans date)");
  return said;
}

// Some images, by unit and plate: the dates of each.
struct ImagesByPlate {
  std::map<QString, std::vector<QDate>> dated;
  std::map<QString, int> undated;
  void add(const QString& plate, const std::string& acquired) {
    const QDate date = dayOf(acquired);
    if (date.isValid())
      dated[plate].push_back(date);
    else
      ++undated[plate];
    dated.emplace(plate, std::vector<QDate>());
  }
  bool empty() const { return dated.empty(); }
  QString said() const {
    QStringList plates;
    for (const auto& [plate, days] : dated) {
      const auto none = undated.find(plate);
      plates << plate + QStringLiteral(" : ") + imagesOn(days, none == undated.end() ? 0 : none->second);
    }
    return plates.join(QStringLiteral(" ; "));
  }
};

// A set of criteria that judgments of the period were made with, and the images they judged.
struct CriteriaUse {
  std::string criteria;
  BaselineCriteria reproducibility;  // as the report applies them
  ImagesByPlate latest;              // the images whose judgment it made
  ImagesByPlate earlier;             // those it judged before they were judged again
};

// The images judged again by one user on one day.
struct Rejudging {
  std::string by;
  QDate on;
  ImagesByPlate images;
};

// The judgments of the period: each set of criteria, numbered in the order of the images, and
// who judged which images again.
struct PeriodJudgments {
  std::vector<CriteriaUse> sets;
  std::vector<Rejudging> again;

  int numberOf(const std::string& criteria) const {
    for (std::size_t i = 0; i < sets.size(); ++i)
      if (sets[i].criteria == criteria)
        return static_cast<int>(i) + 1;
    return 0;
  }
  CriteriaUse& use(const std::string& criteria, const BaselineCriteria& fallback) {
    const int number = numberOf(criteria);
    if (number > 0)
      return sets[number - 1];
    sets.push_back({criteria, reproducibilityOf(criteria, fallback), {}, {}});
    return sets.back();
  }
};

QString plateLabel(const PlateSection& plate) {
  return text(plate.entry ? plate.entry->serialNumber : std::string()) + QLatin1Char(' ') + plate.name;
}

PeriodJudgments judgmentsOf(HistoryDatabase& history, const std::vector<UnitSection>& sections,
                            const BaselineCriteria& fallback) {
  struct Judged {
    std::string acquired, uid;
    const PlateSection* plate;
    const ImageRecord* image;
  };
  std::vector<Judged> all;
  for (const UnitSection& unit : sections)
    for (const PlateSection& plate : unit.plates)
      for (const ReportedImage& image : plate.images)
        if (image.image.uniformity)
          all.push_back({image.image.acquired.empty() ? std::string("~") : image.image.acquired,
                         image.image.sopInstanceUid, &plate, &image.image});
  std::sort(all.begin(), all.end(),
            [](const Judged& a, const Judged& b) { return std::tie(a.acquired, a.uid) < std::tie(b.acquired, b.uid); });
  PeriodJudgments judgments;
  for (const Judged& one : all) {
    const ImageRecord::Uniformity& last = *one.image->uniformity;
    const QString plate = plateLabel(*one.plate);
    judgments.use(last.criteria, fallback).latest.add(plate, one.image->acquired);
    if (last.judgments < 2)
      continue;
    const std::vector<ImageRecord::Uniformity> every = history.judgments(one.uid);
    for (std::size_t j = 0; j + 1 < every.size(); ++j)
      judgments.use(every[j].criteria, fallback).earlier.add(plate, one.image->acquired);
    const QDate on = QDateTime::fromString(QString::fromStdString(last.judgedAt), Qt::ISODate).toLocalTime().date();
    auto again = std::find_if(judgments.again.begin(), judgments.again.end(),
                              [&](const Rejudging& r) { return r.by == last.judgedBy && r.on == on; });
    if (again == judgments.again.end())
      again = judgments.again.insert(judgments.again.end(), Rejudging{last.judgedBy, on, {}});
    again->images.add(plate, one.image->acquired);
  }
  return judgments;
}

QString criteriaNumber(const PeriodJudgments& judgments, const ReportedImage& one) {
  if (!one.image.uniformity)
    return QStringLiteral("—");
  return QStringLiteral("n° ") + QString::number(judgments.numberOf(one.image.uniformity->criteria));
}

// The rules of reproducibility of a set, as the report applies them.
QString reproducibilityRules(const BaselineCriteria& criteria) {
  return QStringLiteral("moyennes et RSB des ROIs, mAs, PV et RSB moyens : ") +
         text(criterionRule(Criterion::Relative, criteria)) + QStringLiteral(" ; écarts d'homogénéité max : ") +
         text(criterionRule(Criterion::Points, criteria));
}

// The first page's words on the criteria: each set's rules, by its number.
QString criteriaApplied(const PeriodJudgments& judgments) {
  if (judgments.sets.empty())
    return QStringLiteral("Critères appliqués : aucune image jugée sur la période.");
  QString said = QStringLiteral("Critères appliqués : chaque image est jugée avec les critères gardés avec son jugement "
                                "(n° dans la colonne « Critères » des tableaux, détail plus bas), reproductibilité par "
                                "rapport à la référence valable à la date de chaque image (une nouvelle référence, par "
                                "rapport à celle qu'elle remplace)");
  for (std::size_t i = 0; i < judgments.sets.size(); ++i)
    said += QStringLiteral(" ; critères n° ") + QString::number(i + 1) + QStringLiteral(" : ") +
            reproducibilityRules(judgments.sets[i].reproducibility);
  return said + QStringLiteral(" ; kV, anode et filtre : identiques à la référence ; périodicité : celle de chaque "
                               "appareil, plaque ou détecteur du registre.");
}

void criteriaSection(Pages& pages, const PeriodJudgments& judgments) {
  if (judgments.sets.empty() && judgments.again.empty())
    return;
  pages.heading(QStringLiteral("Critères des jugements"), 11);
  for (std::size_t i = 0; i < judgments.sets.size(); ++i) {
    const CriteriaUse& use = judgments.sets[i];
    QString said = QStringLiteral("Critères n° ") + QString::number(i + 1) + QStringLiteral(" : ") +
                   text(criteriaSummary(use.criteria));
    if (criteriaSummary(use.criteria) == kCriteriaNotKept)
      said += QStringLiteral(" ; reproductibilité jugée ici avec ") + reproducibilityRules(use.reproducibility);
    pages.line(said, 8, true);
    if (!use.latest.empty())
      pages.line(QStringLiteral("Verdicts faits avec ces critères : ") + use.latest.said(), 8);
    if (!use.earlier.empty())
      pages.line(QStringLiteral("Jugements antérieurs faits avec ces critères, remplacés depuis : ") + use.earlier.said(), 8);
    pages.space(pages.lineHeight(8) / 2);
    // The heading with the first set of criteria; the others follow on.
    pages.flush(0);
  }
  for (const Rejudging& again : judgments.again)
    pages.line(QStringLiteral("Images jugées de nouveau (rejugées) le ") +
                   (again.on.isValid() ? again.on.toString(QStringLiteral("dd/MM/yyyy")) : QString::fromUtf8(kUnknownDate)) +
                   QStringLiteral(" par ") + text(again.by.empty() ? "?" : again.by) + QStringLiteral(" : ") +
                   again.images.said() + QStringLiteral(" ; leur jugement précédent reste dans l'historique."),
               8);
  pages.flush(0);
}

// The comment or corrective action written on an image's record, with who and when.
QString commentOn(HistoryDatabase& history, const ImageRecord& image) {
  const std::optional<ImageComment> comment = history.comment(image.sopInstanceUid);
  return comment ? text(comment->comment) + QStringLiteral(" (") + text(comment->setBy) + QStringLiteral(", ") +
                       text(frenchLocalTime(comment->setAt)) + QLatin1Char(')')
                 : QString();
}

// The conforming images with artefacts to look at: apart from the non-conformities, which they
// are not.
void artefactsSection(Pages& pages, const std::vector<UnitSection>& sections, HistoryDatabase& history) {
  Table toExamine;
  toExamine.caption = QStringLiteral("Artefacts à examiner");
  toExamine.header = QStringList{"Date", "Appareil", "Plaque / détecteur", "Fichier", "Verdict",
                                 "Commentaire / action corrective"};
  toExamine.fullColumn = 3;
  toExamine.wrapColumns = 1;
  for (const UnitSection& unit : sections)
    for (const PlateSection& plate : unit.plates)
      for (const ReportedImage& image : plate.images)
        if (image.image.uniformity && artefactsToExamine(*image.image.uniformity))
          toExamine.rows.push_back({day(image.image.acquired), text(image.image.serialNumber), plate.name,
                                    fileNameOf(image.image), text(image.image.uniformity->verdict),
                                    commentOn(history, image.image)});
  pages.heading(QStringLiteral("Artefacts à examiner"), 11);
  if (toExamine.rows.empty()) {
    pages.line(QStringLiteral("Aucun artefact à examiner sur la période."), 9);
    pages.flush(0);
    return;
  }
  pages.line(QStringLiteral("Images conformes où la recherche d'artefacts de faible contraste (poussière, rayure, "
                            "rémanence) en signale : à regarder sur l'image et sur sa carte des artefacts."),
             8);
  pages.table(toExamine);
}

// The last image of the period of a plate that keeps a profile over its frames: the reconstructed
// planes of the tomosynthesis test, or the projections of a 2D image.
const ReportedImage* lastProfiled(const PlateSection& plate) {
  for (auto one = plate.images.rbegin(); one != plate.images.rend(); ++one)
    if (one->image.uniformity && !one->image.uniformity->profile.kind.empty() &&
        !one->image.uniformity->profile.rows.empty())
      return &*one;
  return nullptr;
}

// A plane's or projection's number as every text shows it: counted from 1, from the lowest plane.
QString frameNumber(const ImageRecord::ProfileRow& row) { return QString::number(row.index + 1); }

// "plan 12 (22,5 mm)", "projection 3 (-7,5°)".
QString frameName(const ImageRecord::StackProfile& profile, const ImageRecord::ProfileRow& row) {
  const bool planes = profile.kind == "plan";
  return text(profile.kind) + QLatin1Char(' ') + frameNumber(row) + QStringLiteral(" (") +
         number(row.position, 1) + (planes ? QStringLiteral(" mm)") : QStringLiteral("°)"));
}

QString signedPct(double value) {
  return std::isnan(value) ? QStringLiteral("—") : (value > 0 ? QStringLiteral("+") : QString()) + number(value, 1);
}

// The profile of a plate's last volume (or projections) of the period: its mean and SNR along
// the frames drawn, the frame analysed marked, and the frames beyond the tolerance listed.
void profileSection(Pages& pages, const UnitSection& unit, const PlateSection& plate) {
  const ReportedImage* last = lastProfiled(plate);
  if (!last)
    return;
  const ImageRecord& image = last->image;
  const ImageRecord::StackProfile& profile = image.uniformity->profile;
  const bool planes = profile.kind == "plan";
  const QString unitName = unit.title.mid(unit.title.indexOf(QLatin1Char(':')) + 2);
  const auto series = [&](const QString& name, int colour, bool dashed, double ImageRecord::ProfileRow::*value) {
    ProfileSeries one{name, plateColour(colour), dashed, {}, {}};
    for (const ImageRecord::ProfileRow& row : profile.rows) {
      one.points.emplace_back(row.position, row.*value);
      one.flagged.push_back(!row.finding.empty());
    }
    return one;
  };
  const auto analysed = std::find_if(profile.rows.begin(), profile.rows.end(),
                                     [&](const ImageRecord::ProfileRow& row) { return row.index == profile.analysed; });
  const double analysedAt = analysed == profile.rows.end() ? profile.rows.front().position : analysed->position;
  const QString analysedName = (planes ? QStringLiteral("plan analysé") : QStringLiteral("projection analysée")) +
                               (analysed == profile.rows.end() ? QString() : QStringLiteral(" : ") + frameName(profile, *analysed));
  const QString position = planes ? QStringLiteral("Hauteur au-dessus du support (mm)") : QStringLiteral("Angle (°)");
  const QString flaggedName = planes ? QStringLiteral("artefact de plan") : QStringLiteral("projection anormale");
  std::vector<ProfileSeries> means, snrs;
  if (planes) {
    means.push_back(series(QStringLiteral("ROI de référence"), 0, false, &ImageRecord::ProfileRow::roiMean));
    snrs.push_back(series(QStringLiteral("ROI de référence"), 0, false, &ImageRecord::ProfileRow::roiSnr));
  }
  means.push_back(series(QStringLiteral("champ analysé"), 1, true, &ImageRecord::ProfileRow::fieldMean));
  snrs.push_back(series(QStringLiteral("champ analysé"), 1, true, &ImageRecord::ProfileRow::fieldSnr));
  const QString by = planes ? QStringLiteral(" par plan") : QStringLiteral(" par projection");
  const std::vector<ProfilePlot> plots = {
      ProfilePlot(QStringLiteral("Moyenne") + by, position, means, analysedAt, analysedName, flaggedName),
      ProfilePlot(QStringLiteral("RSB") + by, position, snrs, analysedAt, analysedName, flaggedName)};
  const QString caption = (planes ? QStringLiteral("Profil en z du dernier volume reconstruit : ")
                                  : QStringLiteral("Projections de la dernière acquisition : ")) +
                          plate.name + QStringLiteral(" (") + unitName + QStringLiteral(")");
  pages.heading(caption, 10);
  pages.line(fileNameOf(image) + QStringLiteral(", ") + day(image.acquired) + QStringLiteral(", ") +
                 QString::number(profile.rows.size()) + (planes ? QStringLiteral(" plans") : QStringLiteral(" projections")) +
                 QStringLiteral(", tolérance ± ") + number(profile.tolerancePct, 1) + QStringLiteral(" %"),
             8);
  pages.plots(plots, QString());
  std::vector<const ImageRecord::ProfileRow*> departing;
  for (const ImageRecord::ProfileRow& row : profile.rows)
    if (!row.finding.empty())
      departing.push_back(&row);
  if (planes) {
    if (departing.empty()) {
      pages.line(QStringLiteral("Aucun artefact de plan (tolérance ± ") + number(profile.tolerancePct, 1) +
                     QStringLiteral(" %)."),
                 9);
      pages.flush(0);
      return;
    }
    Table table;
    table.caption = QStringLiteral("Artefacts de plan — ") + plate.name;
    table.header = QStringList{"Plan", "Hauteur (mm)", "Écart (%)", "Tolérance (%)"};
    for (const ImageRecord::ProfileRow* row : departing) {
      table.rows.push_back({frameNumber(*row), number(row->position, 1), signedPct(row->departurePct),
                            QStringLiteral("± ") + number(profile.tolerancePct, 1)});
      table.flagged.push_back(true);
    }
    pages.line(QStringLiteral("Artefacts de plan : ") + QString::number(departing.size()), 9, true);
    pages.table(table);
    return;
  }
  // The projections, each with its figures, the abnormal ones in red.
  Table table;
  table.caption = QStringLiteral("Projections — ") + plate.name;
  table.header = QStringList{"Projection", "Angle (°)", "Moyenne", "RSB", "Écart (%)", "Tolérance (%)", "Constat"};
  for (const ImageRecord::ProfileRow& row : profile.rows) {
    table.rows.push_back({frameNumber(row), number(row.position, 1), number(row.fieldMean, 1),
                          number(row.fieldSnr, 1), signedPct(row.departurePct),
                          QStringLiteral("± ") + number(profile.tolerancePct, 1),
                          row.finding.empty() ? QStringLiteral("—") : text(row.finding)});
    table.flagged.push_back(!row.finding.empty());
  }
  QStringList abnormal;
  for (const ImageRecord::ProfileRow* row : departing)
    abnormal << frameName(profile, *row) + QStringLiteral(" : écart ") + signedPct(row->departurePct) + QStringLiteral(" %");
  pages.line(departing.empty() ? QStringLiteral("Aucune projection anormale (tolérance ± ") +
                                     number(profile.tolerancePct, 1) + QStringLiteral(" %).")
                               : QStringLiteral("Projections anormales : ") + abnormal.join(QStringLiteral(" ; ")),
             9, !departing.empty());
  pages.table(table);
}

// Everything the report says, laid out on the pages.
void layOut(Pages& pages, const ReportRequest& request, const std::vector<UnitSection>& sections,
            const std::vector<UnitMaps>& maps, HistoryDatabase& history, const QString& period, const QStringList& sites,
            const PeriodJudgments& judgments) {
  pages.line(QStringLiteral("Contrôle qualité : homogénéité du récepteur"), 16, true);
  pages.line(QStringLiteral("Site : ") + (sites.isEmpty() ? QStringLiteral("non renseigné") : sites.join(QStringLiteral(", "))), 10);
  pages.line(period, 10);
  pages.line(QStringLiteral("Protocole : ") + text(request.signOff.protocol), 9);
  pages.line(QStringLiteral("Rapport établi le ") + request.today.toString(QStringLiteral("dd/MM/yyyy")) +
                 QStringLiteral(" par Falvane ") + text(request.version),
             8);
  pages.line(criteriaApplied(judgments), 8);
  const bool anyImage = std::any_of(sections.begin(), sections.end(), [](const UnitSection& unit) {
    return std::any_of(unit.plates.begin(), unit.plates.end(), [](const PlateSection& plate) { return !plate.images.empty(); });
  });
  if (!anyImage)
    pages.line(QStringLiteral("Aucune image enregistrée sur la période."), 10, true);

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
      const std::string model = plate.entry ? plate.entry->model : plate.images.front().image.model;
      const std::string serial = plate.entry ? plate.entry->serialNumber : plate.images.front().image.serialNumber;
      const bool retired = plate.entry && !plate.entry->inService;
      summary.rows.push_back({unit.site.isEmpty() ? QStringLiteral("—") : unit.site,
                              text(model + ", " + serial) + (retired ? QStringLiteral(" (hors service)") : QString()),
                              withTest(text(plate.detectorId), plate.entry, plate.test),
                              plate.sizeClass.empty() ? QStringLiteral("—") : text(plate.sizeClass),
                              QString::number(plate.images.size()),
                              plate.images.empty() ? QStringLiteral("aucune image")
                              : last.isValid()     ? last.toString(QStringLiteral("dd/MM/yyyy"))
                                                   : QString::fromUtf8(kUnknownDate),
                              text(periodVerdict(nonConforming, static_cast<int>(plate.missed.size())))});
      summary.marks.push_back(nonConforming > 0 ? flaggedColour() : !plate.missed.empty() ? QColor(235, 150, 0) : QColor(40, 160, 60));
    }
  if (!summary.rows.empty()) {
    pages.heading(QStringLiteral("Synthèse par appareil, plaque ou détecteur et format"), 11);
    pages.table(summary);
  }
  criteriaSection(pages, judgments);

  // Every finding of the period, with the comment or corrective action written for it, and every
  // due period without a judged image.
  Table findings;
  findings.caption = QStringLiteral("Non-conformités");
  findings.header = QStringList{"Date", "Appareil", "Plaque / détecteur", "Fichier", "Constat",
                                "Commentaire / action corrective"};
  findings.fullColumn = 3;
  findings.wrapColumns = 2;
  std::set<std::pair<long long, std::string>> listedUnits;
  for (const UnitSection& unit : sections)
    for (const PlateSection& plate : unit.plates) {
      for (const ReportedImage& image : plate.images) {
        if (image.findings.empty())
          continue;
        const QString said = commentOn(history, image.image);
        for (const std::string& finding : image.findings)
          findings.rows.push_back({day(image.image.acquired), text(image.image.serialNumber), plate.name,
                                   fileNameOf(image.image), text(finding), said});
      }
      // A unit's missed periods of a test once, though its plate has two size classes.
      if (!plate.entry || !listedUnits.insert({plate.entry->id, plate.test}).second)
        continue;
      for (const DuePeriod& missed : plate.missed)
        findings.rows.push_back({missed.first.toString(QStringLiteral("dd/MM/yyyy")), text(plate.entry->serialNumber),
                                 text(plate.detectorId), QStringLiteral("—"),
                                 missedText(plate.test) + QStringLiteral(" : ") +
                                     text(duePeriodText(missed, plate.entry->periodicity)),
                                 QString()});
    }
  pages.heading(QStringLiteral("Non-conformités"), 11);
  if (findings.rows.empty()) {
    pages.line(QStringLiteral("Aucune non-conformité sur la période."), 9);
    pages.flush(0);
  } else
    pages.table(findings);
  artefactsSection(pages, sections, history);

  for (std::size_t u = 0; u < sections.size(); ++u) {
    const UnitSection& unit = sections[u];
    // The unit's heading, its plates' headings and references kept with the first rows of the
    // first table.
    pages.heading(unit.title, 12);
    QStringList plateNames;
    for (const PlateSection& plate : unit.plates)
      plateNames << plate.name;
    pages.line(QStringLiteral("Plaques ou détecteurs : ") + plateNames.join(QStringLiteral(", ")), 9);
    for (const PlateSection& plate : unit.plates) {
      // Named with its unit: the heading may open a page.
      pages.heading((plate.test.empty() ? QString() : QStringLiteral("Tomosynthèse, image reconstruite : ")) +
                        QStringLiteral("Plaque ou détecteur ") + text(plate.detectorId) +
                        (plate.sizeClass.empty() ? QString() : QStringLiteral(", format ") + text(plate.sizeClass)) +
                        QStringLiteral(" (") + unit.title.mid(unit.title.indexOf(QLatin1Char(':')) + 2) + QLatin1Char(')'),
                    10);
      if (plate.entry)
        pages.line(QStringLiteral("Contrôle ") + text(periodicityText(plate.entry->periodicity)) +
                       (plate.entry->inService ? QString()
                                               : QStringLiteral(", hors service depuis le ") +
                                                     text(frenchLocalTime(plate.entry->retiredAt))),
                   8);
      if (plate.images.empty()) {
        pages.line(QStringLiteral("Aucune image sur la période."), 9);
        pages.flush(0);
        continue;
      }
      // Its references that judge an image of the period.
      for (const Reference& reference : plate.references) {
        const bool used = std::any_of(plate.images.begin(), plate.images.end(), [&](const ReportedImage& image) {
          return (image.reference && image.reference->image.sopInstanceUid == reference.image.sopInstanceUid) ||
                 (image.judgedAgainst && image.judgedAgainst->image.sopInstanceUid == reference.image.sopInstanceUid);
        });
        if (!used)
          continue;
        QString said = QStringLiteral("Référence de ") + text(plate.detectorId) + QStringLiteral(" (") + text(plate.sizeClass) +
                       (plate.test.empty() ? QString() : QStringLiteral(", ") + text(plate.test)) +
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
                                 "Écart RSB max (%)", "Homogénéité", "Critères", "Référence du", "Écart ROI 1 (%)",
                                 "Résultat"};
      table.fullColumn = 1;
      for (const ReportedImage& one : plate.images) {
        const ImageRecord& image = one.image;
        const bool hasUniformity = image.uniformity.has_value();
        // A plane is named by its index and height under its file's name.
        const QString plane = planeText(image);
        table.rows.push_back({day(image.acquired),
                              fileNameOf(image) + (plane.isEmpty() ? QString() : QStringLiteral(", ") + plane),
                              number(image.kvp, 0),
                              std::isnan(image.mas) ? QStringLiteral("absent") : number(image.mas, 1),
                              number(roi1Mean(image), 1), number(roi1Snr(image), 1),
                              hasUniformity ? number(image.uniformity->pvMean, 1) : QStringLiteral("—"),
                              hasUniformity ? number(image.uniformity->maxDPv, 1) : QStringLiteral("—"),
                              hasUniformity ? number(image.uniformity->maxDSnr, 1) : QStringLiteral("—"),
                              hasUniformity ? text(image.uniformity->verdict) +
                                                  (image.uniformity->judgments > 1 ? QStringLiteral(" (rejugé)") : QString())
                                            : QStringLiteral("—"),
                              criteriaNumber(judgments, one),
                              one.judgedAgainst ? day(one.judgedAgainst->image.acquired) : QStringLiteral("—"),
                              roi1Deviation(one),
                              resultOf(one)});
        table.flagged.push_back(one.flagged);
      }
      pages.table(table);
    }
    if (std::all_of(unit.plates.begin(), unit.plates.end(), [](const PlateSection& plate) { return plate.images.empty(); }))
      continue;
    const QString unitName = unit.title.mid(unit.title.indexOf(QLatin1Char(':')) + 2);
    const auto hasImages = [&](const std::string& test) {
      return std::any_of(unit.plates.begin(), unit.plates.end(),
                         [&](const PlateSection& plate) { return plate.test == test && !plate.images.empty(); });
    };
    if (hasImages(std::string()))
      pages.plots(trendsOf(unit, request.criteria, std::string()), QStringLiteral("Tendances : ") + unitName);
    // The tomosynthesis test's trends apart: its ROI's mean and SNR of the reconstructed plane
    // against its own references and bands.
    if (hasImages(kTomosynthesisTest))
      pages.plots(trendsOf(unit, request.criteria, kTomosynthesisTest),
                  QStringLiteral("Tendances de la tomosynthèse (plan reconstruit) : ") + unitName);
    for (const PlateSection& plate : unit.plates)
      profileSection(pages, unit, plate);
    if (!maps[u].maps.empty())
      pages.thumbnails(maps[u].maps,
                       QStringLiteral("Cartes des écarts de PV (images non conformes et dernière image de chaque plaque)"));
    if (!maps[u].artefactMaps.empty())
      pages.thumbnails(maps[u].artefactMaps,
                       QStringLiteral("Cartes des artefacts (écart local, images dont le verdict signale des artefacts)"));
    // The reader of the report must know why an image has no map.
    for (const QString& gone : maps[u].unreadable)
      pages.line(QStringLiteral("Fichier illisible ou déplacé, pas de carte : ") + gone, 8, false);
  }

  // The sign-off, kept whole on one page.
  pages.heading(QStringLiteral("Visa"), 11);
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
  pages.flush(0);
}

// A PDF as a writer ends it: its header first, its end-of-file marker last.
bool completePdf(const QByteArray& pdf) {
  return pdf.startsWith("%PDF-") && pdf.trimmed().endsWith("%%EOF");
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
  QDate firstDay, lastDay;
  std::set<QString> siteSet;
  for (const ImageRecord& image : images) {
    if (!image.institution.empty())
      siteSet.insert(text(image.institution));
    const QDate date = dayOf(image.acquired);
    if (!date.isValid())
      continue;
    firstDay = !firstDay.isValid() || date < firstDay ? date : firstDay;
    lastDay = !lastDay.isValid() || date > lastDay ? date : lastDay;
  }
  const QString period = text(reportPeriodText(request.from, request.to, firstDay, lastDay));
  const std::vector<UnitSection> sections = sectionsOf(history, std::move(images), request);
  const PeriodJudgments judgments = judgmentsOf(history, sections, request.criteria);
  // And the sites of the register's units reported without an image.
  for (const UnitSection& unit : sections)
    for (const PlateSection& plate : unit.plates)
      if (plate.images.empty() && plate.entry && !plate.entry->site.empty())
        siteSet.insert(text(plate.entry->site));
  const QStringList sites(siteSet.begin(), siteSet.end());

  // The maps that matter: the d_PV map of each flagged image and of the last image of each plate,
  // and the map of artefacts of each image whose judgment names some.
  std::vector<std::vector<MappedImage>> mapped(sections.size());
  int total = 2;
  for (std::size_t u = 0; u < sections.size(); ++u)
    for (const PlateSection& plate : sections[u].plates)
      for (std::size_t i = 0; i < plate.images.size(); ++i) {
        const ReportedImage& image = plate.images[i];
        const bool deviations = image.flagged || i + 1 == plate.images.size();
        const bool artefacts = image.image.uniformity && judgmentNamesArtefacts(*image.image.uniformity);
        if (deviations || artefacts) {
          mapped[u].push_back({&image, deviations, artefacts});
          ++total;
        }
      }
  int done = 1;
  if (!going(done, total))
    return false;
  std::vector<UnitMaps> maps(sections.size());
  constexpr int kMapWidth = 760;  // a quarter of the page's width at 300 dpi
  // A map that cannot be drawn (its captions' font not installed) stops the report, saying why.
  try {
    for (std::size_t u = 0; u < sections.size(); ++u) {
      std::sort(mapped[u].begin(), mapped[u].end(), [](const MappedImage& a, const MappedImage& b) {
        return std::make_pair(a.image->image.acquired, a.image->image.sopInstanceUid) <
               std::make_pair(b.image->image.acquired, b.image->image.sopInstanceUid);
      });
      for (const MappedImage& one : mapped[u]) {
        // One analysis for both maps of an image.
        const ImageRecord& image = one.image->image;
        const std::optional<UniformityResult> result = analysedAgain(image, request);
        if (!result)
          maps[u].unreadable.push_back(QFile::decodeName(image.path.c_str()));
        if (result && one.deviations)
          maps[u].maps.emplace_back(mapImage(*result, UniformityMap::Pv, image, kMapWidth), mapCaption(*one.image));
        if (result && one.artefacts)
          maps[u].artefactMaps.emplace_back(mapImage(*result, UniformityMap::Artefacts, image, kMapWidth),
                                            mapCaption(*one.image));
        if (!going(++done, total))
          return false;
      }
    }
  } catch (const FalvaneError& error) {
    problem = error.message();
    return false;
  }

  const auto setUp = [&](QPdfWriter& writer) {
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(frenchTypography(QStringLiteral("Falvane : rapport de contrôle qualité")));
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
    layOut(pages, request, sections, maps, history, period, sites, judgments);
    pages.finish();
    pageCount = pages.count();
  }
  if (!going(done, total))
    return false;

  // Drawn into memory first: QPdfWriter and QPainter say nothing when the device fails, so the
  // bytes are written to the file here, where every call is checked.
  QBuffer memory;
  memory.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&memory);
    setUp(writer);
    QPainter painter(&writer);
    Pages pages(writer, painter, heading, pageCount, true);
    layOut(pages, request, sections, maps, history, period, sites, judgments);
    pages.finish();
    painter.end();
  }
  if (!completePdf(memory.data())) {
    problem = "le PDF produit est incomplet";
    return false;
  }
  // Written aside and put in place once on disk: a full disk or an interruption leaves the
  // previous report whole, and a link named like the report is replaced, not followed.
  ExportTarget target(path);
  if (!target.open() || !target.append(std::string(memory.data().constData(), static_cast<std::size_t>(memory.data().size())))) {
    problem = target.reason();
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
