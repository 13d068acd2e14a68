#include "header_panel.h"

#include "dicom_file.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int kRows = 12;
// Rows of 26 pixels: the whole window, the twelve rows included, fits a 1366 x 768 screen less its
// panel (and 2732 x 1536 at twice the scale).
constexpr int kRowHeight = 26;
// The least a compact row takes: the bold label and its value whole, with a little air.
constexpr int kCompactRowHeight = 20;

constexpr int kCalibrationRow = 7;

}  // namespace

QString shownDateTime(const std::string& text) {
  static const QRegularExpression toTheSecond(QStringLiteral("^(\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}):\\d{2}$"));
  const QString value = QString::fromStdString(text);
  const QRegularExpressionMatch match = toTheSecond.match(value);
  return match.hasMatch() ? match.captured(1) : value;
}

HeaderPanel::HeaderPanel(QWidget* parent) : QTableWidget(kRows, 1, parent) {
  setObjectName(QStringLiteral("headerInfos"));
  setHorizontalHeaderItem(0, new QTableWidgetItem());
  setTabKeyNavigation(false);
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
  // Every row in sight and no sideways scrolling: the value column fills the panel, and a value
  // too long for it is cut in the middle, where a UID or a name differs least.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideMiddle);
  setWordWrap(false);
  setStyleSheet(QStringLiteral("background-color:none;"));
  setAutoScrollMargin(16);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(true);
  horizontalHeader()->setVisible(false);
  horizontalHeader()->setHighlightSections(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  setCompactRows(false);
  verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* copy = new QAction(QStringLiteral("Copier la valeur"), this);
  connect(copy, &QAction::triggered, this, &HeaderPanel::copyValue);
  addAction(copy);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this, copy](const QPoint& at) {
    QTableWidgetItem* item = itemAt(at);
    if (!item)
      return;
    setCurrentItem(item);
    QMenu menu(this);
    menu.addAction(copy);
    menu.exec(viewport()->mapToGlobal(at));
  });
}

void HeaderPanel::setCompactRows(bool compact) {
  const int row = compact ? std::max(kCompactRowHeight, QFontMetrics(QApplication::font()).height() + 4) : kRowHeight;
  // The stretched last row would keep its former height, and push the others out of sight.
  verticalHeader()->setStretchLastSection(false);
  verticalHeader()->setDefaultSectionSize(row);
  verticalHeader()->setStretchLastSection(true);
  setMinimumSize(QSize(0, kRows * row + 5));
}

int HeaderPanel::rowHeight() const { return verticalHeader()->defaultSectionSize(); }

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
  // The date whole, to the minute, never cut in its middle; its tooltip and copy keep the second.
  if (QTableWidgetItem* date = item(kCalibrationRow, 0); date && !date->font().italic())
    date->setText(shownDateTime(values[kCalibrationRow]));
}

void HeaderPanel::keyPressEvent(QKeyEvent* event) {
  // The view would copy the text as shown, padding included.
  if (event->matches(QKeySequence::Copy)) {
    copyValue();
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

void HeaderPanel::copyValue() {
  if (const QTableWidgetItem* item = currentItem())
    QApplication::clipboard()->setText(item->data(Qt::UserRole).toString());
}

void HeaderPanel::setValue(int row, std::string value) {
  QFont font = QApplication::font();
  if (isBlankValue(value)) {
    value = "Aucune valeur";
    font.setItalic(true);
  }
  auto* item = new QTableWidgetItem(QString::fromUtf8(value.c_str()));
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  item->setFont(font);
  // A long value (a UID, a centre's name) reads in full in its tooltip, and is copied in full.
  item->setToolTip(item->text());
  // Copied without the header's padding.
  item->setData(Qt::UserRole, font.italic() ? QString() : item->text().trimmed());
  setItem(row, 0, item);
}
