#include "pdf_report.h"

#include "baseline.h"
#include "dicom_file.h"
#include "history_dates.h"
#include "export_target.h"
#include "falvane_error.h"
#include "stored_pixels.h"
#include "examination.h"
#include "uniformity_png.h"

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

#include <algorithm>
#include <cmath>
#include <map>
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

qint64 secondsOf(const std::string& iso) {
  return QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate).toSecsSinceEpoch();
}

// The images of one plate or detector and size class, with their references in acquisition order.
struct Series {
  QString name;
  std::vector<ImageRecord> images;
  std::vector<Reference> references;
};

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

// Pages of text and tables, written from top to bottom; a new page when the next piece does not
// fit.
class Pages {
public:
  Pages(QPdfWriter& pdf, QPainter& onPdf) : writer(pdf), painter(onPdf) {
    const QRect page = painter.viewport();
    width = page.width();
    bottom = page.height();
  }

  void need(int height) {
    if (y + height > bottom) {
      writer.newPage();
      y = 0;
    }
  }
  void line(const QString& words, int points, bool bold = false, const QColor& colour = Qt::black) {
    QFont font(QStringLiteral("DejaVu Sans"), points);
    font.setBold(bold);
    painter.setFont(font);
    const int height = painter.fontMetrics().height();
    need(height);
    painter.setPen(colour);
    painter.drawText(QRect(0, y, width, height), Qt::AlignLeft | Qt::AlignVCenter, words);
    y += height;
  }
  void space(int pixels) { y += pixels; }

  // A table: header row, then rows; columns in fractions of the width. A row whose last cell
  // says so is drawn in red.
  void table(const QStringList& header, const std::vector<QStringList>& rows, const std::vector<double>& widths,
             const std::vector<bool>& flagged) {
    QFont font(QStringLiteral("DejaVu Sans"), 7);
    painter.setFont(font);
    const int height = painter.fontMetrics().height() + 8;
    const auto drawRow = [&](const QStringList& cells, bool bold, const QColor& background) {
      need(height);
      QFont rowFont = font;
      rowFont.setBold(bold);
      painter.setFont(rowFont);
      if (background.isValid())
        painter.fillRect(QRect(0, y, width, height), background);
      int x = 0;
      for (int c = 0; c < cells.size(); ++c) {
        const int w = static_cast<int>(widths[c] * width);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x + 4, y, w - 8, height), Qt::AlignLeft | Qt::AlignVCenter, cells[c]);
        x += w;
      }
      painter.setPen(QColor(180, 180, 180));
      painter.drawLine(0, y + height, width, y + height);
      y += height;
    };
    drawRow(header, true, QColor(225, 230, 240));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (y + height > bottom) {
        writer.newPage();
        y = 0;
        drawRow(header, true, QColor(225, 230, 240));
      }
      drawRow(rows[r], false, flagged[r] ? QColor(250, 205, 205) : QColor());
    }
  }

  // ROI 1's mean over time for each plate or detector and size class, with each reference over
  // the period it applies to and its tolerance band. Images without a date are not placed.
  void trend(const std::vector<Series>& series, double tolerancePct) {
    const int height = width / 5;
    need(height + 40);
    const QRect area(60, y + 10, width - 80, height - 30);
    double low = HUGE_VAL, high = -HUGE_VAL;
    qint64 first = 0, last = 0;
    bool any = false;
    for (const Series& one : series)
      for (const ImageRecord& image : one.images) {
        const double value = roi1Mean(image);
        if (std::isnan(value) || image.acquired.empty())
          continue;
        const qint64 at = secondsOf(image.acquired);
        low = std::min(low, value), high = std::max(high, value);
        first = any ? std::min(first, at) : at, last = any ? std::max(last, at) : at;
        any = true;
      }
    for (const Series& one : series)
      for (const Reference& reference : one.references) {
        const double value = roi1Mean(reference.image);
        if (!std::isnan(value)) {
          low = std::min(low, value - std::abs(value) * tolerancePct / 100);
          high = std::max(high, value + std::abs(value) * tolerancePct / 100);
        }
      }
    painter.setPen(Qt::black);
    painter.drawRect(area);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    painter.drawText(QRect(0, y, width, 20), Qt::AlignLeft, QStringLiteral("ROI 1 : moyenne"));
    if (any && low < high) {
      const double span = last > first ? double(last - first) : 1.0;
      const auto place = [&](qint64 at, double value) {
        return QPointF(area.left() + (last > first ? (at - first) / span : 0.5) * area.width(),
                       area.bottom() - (value - low) / (high - low) * area.height());
      };
      painter.drawText(QRect(0, area.top() - 6, 56, 14), Qt::AlignRight, number(high, 0));
      painter.drawText(QRect(0, area.bottom() - 8, 56, 14), Qt::AlignRight, number(low, 0));
      painter.drawText(QRect(area.left(), area.bottom() + 2, 200, 14), Qt::AlignLeft,
                       QDateTime::fromSecsSinceEpoch(first).toString(QStringLiteral("dd/MM/yyyy")));
      painter.drawText(QRect(area.right() - 200, area.bottom() + 2, 200, 14), Qt::AlignRight,
                       QDateTime::fromSecsSinceEpoch(last).toString(QStringLiteral("dd/MM/yyyy")));
      const QColor colours[] = {QColor(30, 90, 160), QColor(190, 40, 40), QColor(40, 140, 70), QColor(150, 90, 20)};
      int index = 0;
      for (const Series& one : series) {
        const QColor colour = colours[index++ % 4];
        // Each reference from its own date to the next one's (the last to the end of the chart).
        for (std::size_t r = 0; r < one.references.size(); ++r) {
          const double value = roi1Mean(one.references[r].image);
          if (std::isnan(value))
            continue;
          const qint64 from = std::max(first, secondsOf(one.references[r].image.acquired));
          const qint64 to = r + 1 < one.references.size() ? secondsOf(one.references[r + 1].image.acquired) : last;
          if (to < from)
            continue;
          const double band = std::abs(value) * tolerancePct / 100;
          painter.fillRect(QRectF(place(from, value + band), place(to, value - band)).normalized(),
                           QColor(colour.red(), colour.green(), colour.blue(), 30));
          painter.setPen(QPen(colour, 1, Qt::DashLine));
          painter.drawLine(place(from, value), place(to, value));
        }
        QPainterPath path;
        painter.setPen(QPen(colour, 2));
        for (const ImageRecord& image : one.images) {
          const double value = roi1Mean(image);
          if (std::isnan(value) || image.acquired.empty())
            continue;
          const QPointF point = place(secondsOf(image.acquired), value);
          path.isEmpty() ? path.moveTo(point) : path.lineTo(point);
          painter.drawEllipse(point, 4, 4);
        }
        painter.drawPath(path);
        painter.drawText(QRect(area.right() - 300, area.top() + 4 + 16 * (index - 1), 296, 14), Qt::AlignRight,
                         one.name);
      }
    }
    y += height + 10;
  }

  // Images side by side, four to a row, each with its caption.
  void thumbnails(const std::vector<std::pair<QImage, QString>>& images) {
    const int columns = 4, gap = 20, cell = (width - (columns - 1) * gap) / columns;
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    const int caption = painter.fontMetrics().height() * 2;
    for (std::size_t i = 0; i < images.size(); i += columns) {
      int rowHeight = 0;
      for (std::size_t j = i; j < std::min(images.size(), i + columns); ++j)
        rowHeight = std::max(rowHeight, images[j].first.height() * cell / std::max(1, images[j].first.width()));
      need(rowHeight + caption + gap);
      for (std::size_t j = i; j < std::min(images.size(), i + columns); ++j) {
        const int x = static_cast<int>(j - i) * (cell + gap);
        const QImage& image = images[j].first;
        const int h = image.height() * cell / std::max(1, image.width());
        painter.drawImage(QRect(x, y, cell, h), image);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, y + rowHeight, cell, caption), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         images[j].second);
      }
      y += rowHeight + caption + gap;
    }
  }

private:
  QPdfWriter& writer;
  QPainter& painter;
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

namespace {

// Which reference an image was compared with, and what came of it, for the report's table.
struct Judgement {
  QString reference = QStringLiteral("—");
  QString roi1 = QStringLiteral("—");  // ROI 1's mean against the reference's
  QString result = QStringLiteral("—");
  bool exceeds = false;
};

Judgement judge(HistoryDatabase& history, const ImageRecord& image, const BaselineCriteria& criteria) {
  Judgement judgement;
  if (image.acquired.empty()) {
    judgement.result = QString::fromUtf8(kUnknownDate);
    return judgement;
  }
  const std::optional<Reference> reference = history.baselineOf(image);
  if (!reference)
    return judgement;
  judgement.reference = day(reference->image.acquired);
  if (reference->image.sopInstanceUid == image.sopInstanceUid) {
    judgement.result = QStringLiteral("référence");
    return judgement;
  }
  const BaselineComparison comparison = compareWithBaseline(image, reference->image, criteria);
  for (const BaselineDeviation& d : comparison.deviations)
    if (d.quantity == "ROI 1 moyenne" && !std::isnan(d.deviation))
      judgement.roi1 = number(d.deviation, 1) + QStringLiteral(" %");
  judgement.exceeds = comparison.exceeds();
  judgement.result = judgement.exceeds ? QStringLiteral("hors tolérance") : QStringLiteral("dans la tolérance");
  if (!comparison.warnings.empty())
    judgement.result += QStringLiteral(" (réglages)");
  for (const std::string& missing : comparison.missing())
    judgement.result += QStringLiteral(" (") + text(missing) + QStringLiteral(" absent)");
  return judgement;
}

}  // namespace

bool writePdfReport(HistoryDatabase& history, const ReportRequest& request, const std::string& path,
                    std::string& problem) {
  std::vector<ImageRecord> images;
  for (ImageRecord& image : history.records())
    if (request.covers(image))
      images.push_back(std::move(image));
  if (images.empty()) {
    problem = "aucune image enregistrée sur la période";
    return false;
  }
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
  QPdfWriter writer(&output);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(QPageLayout::Landscape);
  writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  writer.setResolution(300);
  writer.setTitle(QStringLiteral("Falvane : rapport de contrôle qualité"));
  writer.setCreator(QStringLiteral("Falvane ") + text(request.version));
  QPainter painter(&writer);
  Pages pages(writer, painter);

  std::set<std::string> sites;
  std::map<std::string, std::vector<ImageRecord>> units;  // by manufacturer, model and serial number
  std::string firstDate, lastDate;
  for (const ImageRecord& image : images) {
    if (!image.institution.empty())
      sites.insert(image.institution);
    units[image.manufacturer + "\n" + image.model + "\n" + image.serialNumber].push_back(image);
    if (!image.acquired.empty()) {
      firstDate = firstDate.empty() ? image.acquired : std::min(firstDate, image.acquired);
      lastDate = std::max(lastDate, image.acquired);
    }
  }
  QStringList siteNames;
  for (const std::string& site : sites)
    siteNames << text(site);
  pages.line(QStringLiteral("Contrôle qualité : homogénéité du récepteur"), 16, true);
  pages.line(QStringLiteral("Site : ") + (siteNames.isEmpty() ? QStringLiteral("non renseigné") : siteNames.join(QStringLiteral(", "))), 10);
  pages.line(firstDate.empty() ? QStringLiteral("Période : dates inconnues")
                               : QStringLiteral("Période : du ") + day(firstDate) + QStringLiteral(" au ") + day(lastDate),
             10);
  pages.line(QStringLiteral("Rapport établi le ") + QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")) +
                 QStringLiteral(" par Falvane ") + text(request.version),
             8);
  pages.line(QStringLiteral("Critères de comparaison à la référence valable à la date de chaque image : moyennes et RSB "
                            "des ROIs, mAs, PV et RSB moyens : ") +
                 text(criterionRule(Criterion::Relative, request.criteria)) +
                 QStringLiteral(" ; écarts d'homogénéité max : ") + text(criterionRule(Criterion::Points, request.criteria)) +
                 QStringLiteral(" ; kV, anode et filtre : identiques à la référence."),
             8);
  pages.space(30);

  const QStringList header = {"Date", "Fichier", "Plaque / détecteur", "Format", "kV", "mAs", "ROI 1 moy.", "ROI 1 RSB",
                              "PV moy.", "Écart PV max", "Écart RSB max", "Homogénéité", "Référence du", "Écart ROI 1",
                              "Résultat"};
  const std::vector<double> widths = {0.07, 0.13, 0.08, 0.045, 0.035, 0.045, 0.06, 0.055, 0.055, 0.065, 0.065, 0.07,
                                      0.065, 0.055, 0.105};
  for (const auto& [unit, unitImages] : units) {
    const ImageRecord& any = unitImages.front();
    // One series per plate or detector and size class: two formats of one detector have their
    // own references and bands.
    std::map<std::pair<std::string, std::string>, Series> byPlate;
    for (const ImageRecord& image : unitImages)
      byPlate[{image.detectorId, image.sizeClass}].images.push_back(image);
    std::map<std::string, int> formats;
    for (const auto& [key, one] : byPlate)
      ++formats[key.first];
    std::vector<Series> series;
    QStringList plateNames;
    for (auto& [key, one] : byPlate) {
      one.name = text(key.first) + (formats[key.first] > 1 ? QStringLiteral(" (") + text(key.second) + QLatin1Char(')') : QString());
      one.references = history.references(one.images.front());
      if (!plateNames.contains(text(key.first)))
        plateNames << text(key.first);
      series.push_back(std::move(one));
    }
    pages.line(QStringLiteral("Appareil : ") + text(any.manufacturer + " " + any.model) + QStringLiteral(", n° de série ") +
                   text(any.serialNumber),
               12, true);
    pages.line(QStringLiteral("Plaques ou détecteurs : ") + plateNames.join(QStringLiteral(", ")), 9);
    for (const Series& one : series)
      for (const Reference& reference : one.references) {
        QString said = QStringLiteral("Référence de ") + text(one.images.front().detectorId) + QStringLiteral(" (") + text(one.images.front().sizeClass) +
                       QStringLiteral(") à partir du ") + text(frenchDateTime(reference.image.acquired)) +
                       QStringLiteral(" : ") + plain(QFileInfo(QFile::decodeName(reference.image.path.c_str())).fileName());
        said += reference.automatic ? QStringLiteral(", première image")
                                    : QStringLiteral(", définie le ") + text(frenchLocalTime(reference.setAt)) +
                                          QStringLiteral(" par ") + text(reference.setBy.empty() ? "?" : reference.setBy) +
                                          (reference.reason.empty() ? QString() : QStringLiteral(" : ") + text(reference.reason));
        pages.line(said, 8);
      }
    pages.space(10);
    std::vector<QStringList> rows;
    std::vector<bool> flagged;
    for (const ImageRecord& image : unitImages) {
      const Judgement judgement = judge(history, image, request.criteria);
      const bool failing = image.uniformity && image.uniformity->verdict != "Conforme";
      rows.push_back({day(image.acquired), plain(QFileInfo(QFile::decodeName(image.path.c_str())).fileName()),
                      text(image.detectorId), text(image.sizeClass), number(image.kvp, 0),
                      std::isnan(image.mas) ? QStringLiteral("absent") : number(image.mas, 1),
                      number(roi1Mean(image), 1), number(roi1Snr(image), 1),
                      image.uniformity ? number(image.uniformity->pvMean, 1) : QStringLiteral("—"),
                      image.uniformity ? number(image.uniformity->maxDPv, 1) + QStringLiteral(" %") : QStringLiteral("—"),
                      image.uniformity ? number(image.uniformity->maxDSnr, 1) + QStringLiteral(" %") : QStringLiteral("—"),
                      image.uniformity ? text(image.uniformity->verdict) : QStringLiteral("—"), judgement.reference,
                      judgement.roi1, judgement.result});
      flagged.push_back(judgement.exceeds || failing);
    }
    pages.table(header, rows, widths, flagged);
    pages.space(20);
    pages.trend(series, request.criteria.relativePct);
    // The d_PV maps of the images whose files can still be read.
    std::vector<std::pair<QImage, QString>> maps;
    StoredPixels pixels;
    QStringList unreadable;
    for (const ImageRecord& image : unitImages) {
      try {
        const DicomFile dicom(image.path);
        if (!dicom.getReadFailure().empty() || !dicom.getImageDefect().empty() ||
            dicom.getTrimmed(HeaderField::SopInstanceUid) != image.sopInstanceUid) {
          unreadable.push_back(QFile::decodeName(image.path.c_str()));
          continue;
        }
        pixels.read(dicom);
        const QuarterTurn turn = quarterTurnOf(dicom);
        const UniformityResult result = analyseUniformity(pixels.view(turn), turnedSpacing(dicom.getSpacing(), turn),
                                                          request.uniformity, {}, imageFieldOf(dicom, pixels, request.zones));
        const std::string png =
            uniformityMapPng(result, UniformityMap::Pv, QFileInfo(QFile::decodeName(image.path.c_str())).fileName().toStdString());
        maps.emplace_back(QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size())),
                          day(image.acquired) + QStringLiteral(" ") + text(image.detectorId) + QStringLiteral(" : ") +
                              text(result.verdict()));
      } catch (const FalvaneError&) {
        // An image that cannot be read again has no map; its figures are in the table.
        unreadable.push_back(QFile::decodeName(image.path.c_str()));
      }
    }
    if (!maps.empty()) {
      pages.line(QStringLiteral("Cartes des écarts de PV"), 9, true);
      pages.thumbnails(maps);
    }
    // The reader of the report must know why an image has no map.
    for (const QString& gone : unreadable)
      pages.line(QStringLiteral("Fichier illisible ou déplacé, pas de carte : ") + gone, 8, false);
    pages.space(30);
  }
  painter.end();
  output.close();
  if (output.error() != QFile::NoError) {
    problem = output.errorString().toStdString();
    return false;
  }
  if (!target.commit()) {
    problem = target.reason();
    return false;
  }
  return true;
}
