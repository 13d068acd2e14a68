#include "pdf_report.h"

#include "baseline.h"
#include "dicom_file.h"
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
  const QDateTime at = QDateTime::fromString(text(iso), Qt::ISODate);
  return at.isValid() ? at.toString(QStringLiteral("dd/MM/yyyy")) : text(iso);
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

  // ROI 1's mean over time for each plate, with each plate's reference and tolerance band.
  void trend(const std::map<std::string, std::vector<ImageRecord>>& plates,
             const std::map<std::string, double>& references, double tolerancePct) {
    const int height = width / 5;
    need(height + 40);
    const QRect area(60, y + 10, width - 80, height - 30);
    double low = HUGE_VAL, high = -HUGE_VAL;
    qint64 first = 0, last = 0;
    for (const auto& [plate, images] : plates)
      for (const ImageRecord& image : images) {
        const double value = roi1Mean(image);
        if (std::isnan(value))
          continue;
        const qint64 at = QDateTime::fromString(text(image.acquired), Qt::ISODate).toSecsSinceEpoch();
        low = std::min(low, value), high = std::max(high, value);
        first = first ? std::min(first, at) : at, last = std::max(last, at);
      }
    for (const auto& [plate, reference] : references) {
      low = std::min(low, reference * (1 - tolerancePct / 100));
      high = std::max(high, reference * (1 + tolerancePct / 100));
    }
    painter.setPen(Qt::black);
    painter.drawRect(area);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    painter.drawText(QRect(0, y, width, 20), Qt::AlignLeft, QStringLiteral("ROI 1 : moyenne"));
    if (low < high && first <= last) {
      const double span = last > first ? double(last - first) : 1.0;
      const auto place = [&](qint64 at, double value) {
        return QPointF(area.left() + (last > first ? (at - first) / span : 0.5) * area.width(),
                       area.bottom() - (value - low) / (high - low) * area.height());
      };
      painter.drawText(QRect(0, area.top() - 6, 56, 14), Qt::AlignRight, number(high, 0));
      painter.drawText(QRect(0, area.bottom() - 8, 56, 14), Qt::AlignRight, number(low, 0));
      const QColor colours[] = {QColor(30, 90, 160), QColor(190, 40, 40), QColor(40, 140, 70), QColor(150, 90, 20)};
      int index = 0;
      for (const auto& [plate, images] : plates) {
        const QColor colour = colours[index++ % 4];
        if (const auto found = references.find(plate); found != references.end()) {
          const double band = std::abs(found->second) * tolerancePct / 100;
          painter.fillRect(QRectF(place(first, found->second + band), place(last, found->second - band)).normalized(),
                           QColor(colour.red(), colour.green(), colour.blue(), 30));
          painter.setPen(QPen(colour, 1, Qt::DashLine));
          painter.drawLine(place(first, found->second), place(last, found->second));
        }
        QPainterPath path;
        painter.setPen(QPen(colour, 2));
        for (const ImageRecord& image : images) {
          const double value = roi1Mean(image);
          if (std::isnan(value))
            continue;
          const QPointF point =
              place(QDateTime::fromString(text(image.acquired), Qt::ISODate).toSecsSinceEpoch(), value);
          path.isEmpty() ? path.moveTo(point) : path.lineTo(point);
          painter.drawEllipse(point, 4, 4);
        }
        painter.drawPath(path);
        painter.drawText(QRect(area.right() - 200, area.top() + 4 + 16 * (index - 1), 196, 14), Qt::AlignRight,
                         text(plate));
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

bool writePdfReport(HistoryDatabase& history, const ReportRequest& request, const std::string& path,
                    std::string& problem) {
  std::vector<ImageRecord> images;
  for (ImageRecord& image : history.records()) {
    const std::string date = image.acquired.substr(0, 10);
    if ((request.from.empty() || date >= request.from) && (request.to.empty() || date <= request.to))
      images.push_back(std::move(image));
  }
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
  for (const ImageRecord& image : images) {
    if (!image.institution.empty())
      sites.insert(image.institution);
    units[image.manufacturer + "\n" + image.model + "\n" + image.serialNumber].push_back(image);
  }
  QStringList siteNames;
  for (const std::string& site : sites)
    siteNames << text(site);
  pages.line(QStringLiteral("Contrôle qualité : homogénéité du récepteur"), 16, true);
  pages.line(QStringLiteral("Site : ") + (siteNames.isEmpty() ? QStringLiteral("non renseigné") : siteNames.join(QStringLiteral(", "))), 10);
  pages.line(QStringLiteral("Période : du ") + day(images.front().acquired) + QStringLiteral(" au ") +
                 day(images.back().acquired),
             10);
  pages.line(QStringLiteral("Rapport établi le ") + QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")) +
                 QStringLiteral(" par Falvane ") + text(request.version) +
                 QStringLiteral(" ; tolérance sur les écarts à la référence : ") + number(request.tolerancePct, 1) +
                 QStringLiteral(" %"),
             8);
  pages.space(30);

  const QStringList header = {"Date", "Fichier", "Plaque / détecteur", "Format", "kV", "mAs", "ROI 1 moy.", "ROI 1 RSB",
                              "PV moy.", "Écart PV max", "Écart RSB max", "Homogénéité", "Écart réf. max", "Référence"};
  const std::vector<double> widths = {0.07, 0.14, 0.09, 0.05, 0.04, 0.05, 0.07, 0.06, 0.06, 0.07, 0.07, 0.08, 0.07, 0.08};
  for (const auto& [unit, unitImages] : units) {
    const ImageRecord& any = unitImages.front();
    std::map<std::string, std::vector<ImageRecord>> plates;
    std::map<std::string, double> references;
    for (const ImageRecord& image : unitImages)
      plates[image.detectorId].push_back(image);
    QStringList plateNames;
    for (const auto& [plate, plateImages] : plates) {
      plateNames << text(plate);
      if (const std::optional<ImageRecord> reference = history.baselineOf(plateImages.back()))
        references[plate] = roi1Mean(*reference);
    }
    pages.line(QStringLiteral("Appareil : ") + text(any.manufacturer + " " + any.model) + QStringLiteral(", n° de série ") +
                   text(any.serialNumber),
               12, true);
    pages.line(QStringLiteral("Plaques ou détecteurs : ") + plateNames.join(QStringLiteral(", ")), 9);
    pages.space(10);
    std::vector<QStringList> rows;
    std::vector<bool> flagged;
    for (const ImageRecord& image : unitImages) {
      QString fromReference = QStringLiteral("—"), referenceState = QStringLiteral("—");
      bool exceeds = false;
      if (const std::optional<ImageRecord> reference = history.baselineOf(image)) {
        if (reference->sopInstanceUid == image.sopInstanceUid) {
          referenceState = QStringLiteral("référence");
        } else {
          const BaselineComparison comparison = compareWithBaseline(image, *reference, request.tolerancePct);
          double largest = 0.0;
          for (const BaselineDeviation& d : comparison.deviations)
            if (!std::isnan(d.deviationPct))
              largest = std::max(largest, d.deviationPct);
          fromReference = number(largest, 1) + QStringLiteral(" %");
          exceeds = comparison.exceeds();
          referenceState = exceeds ? QStringLiteral("hors tolérance") : QStringLiteral("dans la tolérance");
          if (!comparison.warnings.empty())
            referenceState += QStringLiteral(" (réglages)");
        }
      }
      const bool failing = image.uniformity && image.uniformity->verdict != "Conforme";
      rows.push_back({day(image.acquired), plain(QFileInfo(QFile::decodeName(image.path.c_str())).fileName()),
                      text(image.detectorId), text(image.sizeClass), number(image.kvp, 0), number(image.mas, 1),
                      number(roi1Mean(image), 1), number(roi1Snr(image), 1),
                      image.uniformity ? number(image.uniformity->pvMean, 1) : QStringLiteral("—"),
                      image.uniformity ? number(image.uniformity->maxDPv, 1) + QStringLiteral(" %") : QStringLiteral("—"),
                      image.uniformity ? number(image.uniformity->maxDSnr, 1) + QStringLiteral(" %") : QStringLiteral("—"),
                      image.uniformity ? text(image.uniformity->verdict) : QStringLiteral("—"), fromReference,
                      referenceState});
      flagged.push_back(exceeds || failing);
    }
    pages.table(header, rows, widths, flagged);
    pages.space(20);
    pages.trend(plates, references, request.tolerancePct);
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
