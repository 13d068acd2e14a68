#include "header_panel.h"

#include "dicom_file.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>

namespace {

constexpr int kRows = 12;

}  // namespace

HeaderPanel::HeaderPanel(QWidget* parent) : QTableWidget(kRows, 1, parent) {
  setObjectName(QStringLiteral("headerInfos"));
  setHorizontalHeaderItem(0, new QTableWidgetItem());
  const char* const labels[kRows] = {"UID", "Dimension (mm)", "Nom du centre", "Fabriquant", "Modèle",
                                     "Numéro de série", "Numéro de plaque ou détecteur",
                                     "Date dernière calibration", "Kv", "mAs", "Anode", "Filtre"};
  QFont bold;
  bold.setBold(true);
  bold.setWeight(75);
  for (int row = 0; row < kRows; ++row) {
    auto* item = new QTableWidgetItem(QString::fromUtf8(labels[row]));
    item->setFont(bold);
    setVerticalHeaderItem(row, item);
  }
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setVerticalStretch(9);
  setSizePolicy(policy);
  // The value column is as wide as its longest value (fitValueColumn), so that every value reads
  // in full; the panel scrolls sideways for it, and is as much higher as the scroll bar, so that
  // no row hides.
  setMinimumSize(QSize(0, 365 + style()->pixelMetric(QStyle::PM_ScrollBarExtent)));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setStyleSheet(QStringLiteral("background-color:none;"));
  setAutoScrollMargin(16);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(true);
  horizontalHeader()->setVisible(false);
  horizontalHeader()->setHighlightSections(true);
  horizontalHeader()->setStretchLastSection(false);
  verticalHeader()->setDefaultSectionSize(30);
  verticalHeader()->setStretchLastSection(true);
}

void HeaderPanel::showValues(const DicomFile& file) {
  const std::string mas = file.getMas();
  const std::string values[kRows] = {file.getSopInstanceUid(),    file.getDimensions(),
                                     file.getInstitutionName(),   file.getManufacturer(),
                                     file.getModelName(),         file.getSerialNumber(),
                                     file.getPlateOrDetectorId(), file.getLastCalibrationDate(),
                                     file.getKvp(),               mas == "0" ? "Aucune valeur" : mas,
                                     file.getAnode(),             file.getFilter()};
  for (int row = 0; row < kRows; ++row)
    setValue(row, values[row]);
  fitValueColumn();
}

void HeaderPanel::fitValueColumn() {
  resizeColumnToContents(0);
  if (columnWidth(0) < viewport()->width())
    setColumnWidth(0, viewport()->width());
}

void HeaderPanel::setValue(int row, std::string value) {
  QFont font = QApplication::font();
  if (isBlankValue(value)) {
    value = "Aucune valeur";
    font.setItalic(true);
  }
  auto* item = new QTableWidgetItem(QString::fromUtf8(value.c_str()));
  item->setTextAlignment(Qt::AlignCenter);
  item->setFont(font);
  // A long value (a UID, a centre's name) also reads in full in its tooltip.
  item->setToolTip(item->text());
  setItem(row, 0, item);
}
