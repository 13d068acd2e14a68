#include "result_tabs.h"

#include "baseline_panel.h"
#include "disc_statistics.h"
#include "examination.h"
#include "french_typography.h"
#include "profile_tab.h"
#include "uniformity_panel.h"
#include "uniformity_view.h"
#include "window_history.h"
#include "zone_panel.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTabBar>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The window's form of a statistic: the export's two decimals with a decimal comma, and a dash
// where there is no value.
QString shownStatistic(double value) {
  // Catches infinities as well as NaN, so a caller can pass NAN on purpose to get the dash.
  if (!std::isfinite(value))
    return QStringLiteral("—");
  return QString::fromStdString(formatStatistic(value)).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Shared by the table's creation, the row texts and the width split; the header list given to
// setHeaders must have as many entries.
constexpr int kRoiColumns = 4;

// A read-only table with alternating rows, of that name and those column headers.
QTableWidget* resultTable(QWidget* parent, const char* name, int columns) {
  // Starts with no rows: the code that fills the table adds them. The parent owns the table.
  auto* table = new QTableWidget(0, columns, parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setAlternatingRowColors(true);
  table->verticalHeader()->setVisible(false);
  // Tab goes on to the next control; the arrows move within the table.
  table->setTabKeyNavigation(false);
  return table;
}

// The texts go through fromUtf8 because several hold accented letters. There must be no more texts
// than the table has columns; each item then belongs to the table.
void setHeaders(QTableWidget* table, const std::vector<const char*>& texts, bool bold) {
  QFont font;
  font.setBold(true);
  font.setWeight(75);
  for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
    auto* item = new QTableWidgetItem(QString::fromUtf8(texts[static_cast<std::size_t>(column)]));
    if (bold)
      item->setFont(font);
    table->setHorizontalHeaderItem(column, item);
  }
}

// The table never shorter than its header and three rows: a smaller tab scrolls instead.
void keepThreeRows(QTableView* table) {
  const int header = !table->horizontalHeader()->isHidden() ? table->horizontalHeader()->sizeHint().height() : 0;
  table->setMinimumHeight(header + 3 * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
}

// The page a scroll area holds: as tall as the page's minimum for the width, where the area's own
// rule would take the page's preferred height (that of a page whose text wraps) and scroll a page
// that fits.
class ScrolledPage : public QWidget {
public:
  ScrolledPage(QWidget* page, QWidget* parent) : QWidget(parent), content(page) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
  }
  int heightForWidth(int width) const override {
    const QLayout* inner = content->layout();
    const int least = inner && inner->hasHeightForWidth() ? inner->minimumHeightForWidth(width) : 0;
    return std::max(least, content->minimumSizeHint().height());
  }
  QWidget* page() const { return content; }

private:
  QWidget* content;
};

}  // namespace

void ResultTabs::addScrollingTab(QWidget* page, const QString& text) {
  // On a small screen the page scrolls up and down rather than squeeze its texts, buttons and
  // tables out of sight; it keeps its whole width beside the scroll bar.
  auto* area = new QScrollArea(this);
  area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // No Tab stop of its own: it scrolls to the control that takes the focus.
  area->setFocusPolicy(Qt::NoFocus);
  area->setWidget(new ScrolledPage(page, area));
  area->setMinimumWidth(page->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width());
  addTab(area, text);
}

QWidget* ResultTabs::pageOf(int index) const {
  const auto* area = qobject_cast<QScrollArea*>(widget(index));
  return area ? static_cast<const ScrolledPage*>(area->widget())->page() : widget(index);
}

int ResultTabs::indexOf(const QWidget* page) const {
  for (int index = 0; index < count(); ++index)
    if (pageOf(index) == page)
      return index;
  return -1;
}

ResultTabs::ResultTabs(QWidget* parent) : QTabWidget(parent) {
  setObjectName(QStringLiteral("roiTabs"));
  setDocumentMode(true);

  rois = resultTable(this, "infoROI", kRoiColumns);
  setHeaders(rois, {"ROI", "Moy", "Écart-type", "RSB"}, true);
  rois->setStyleSheet(QStringLiteral("background-color:none;border-top:1px solid #333;"));
  rois->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rois->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
  rois->horizontalHeader()->setCascadingSectionResizes(true);
  rois->horizontalHeader()->setDefaultSectionSize(94);
  // The table scrolls itself; the tabs are never shorter than its header and three rows.
  keepThreeRows(rois);
  addTab(rois, QStringLiteral("ROIs"));

  buildUniformityPage();
  addScrollingTab(uniformitySplit, QStringLiteral("Homogénéité"));

  baselineTab = new QWidget(this);
  baselineTab->setObjectName(QStringLiteral("baselinePage"));
  QWidget* content = baselineTab;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 4, 0, 0);
  // The title on the whole width, the button under it: neither squeezes the other.
  title = new QLabel(content);
  title->setObjectName(QStringLiteral("baselineTitle"));
  title->setWordWrap(true);
  layout->addWidget(title);
  // A few lines that scroll: the criteria are long, and the table below keeps its room.
  judgment = new QPlainTextEdit(content);
  judgment->setObjectName(QStringLiteral("baselineJudgment"));
  judgment->setReadOnly(true);
  judgment->setFrameShape(QFrame::NoFrame);
  const int line = judgment->fontMetrics().lineSpacing();
  judgment->setMinimumHeight(line * 2 + 8);
  judgment->setMaximumHeight(line * 4 + 8);
  judgment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  judgment->hide();
  layout->addWidget(judgment);
  markBaseline = new QPushButton(QStringLiteral("Définir comme référence"), content);
  markBaseline->setObjectName(QStringLiteral("markBaselineBtn"));
  markBaseline->setEnabled(false);
  // The panel's frames have no border, and their children would take that rule: a button
  // must look like one.
  markBaseline->setStyleSheet(QStringLiteral(
      "QPushButton { border: 1px solid #7a7a7a; border-radius: 3px; padding: 3px 10px; background-color: #eeeeee; }"
      "QPushButton:pressed { background-color: #d0d0d0; }"
      "QPushButton:focus { border: 2px solid #2a82da; }"
      "QPushButton:disabled { color: #8a8a8a; border-color: #b0b0b0; }"));
  comment = new QPushButton(QStringLiteral("Commentaire / action corrective"), content);
  comment->setObjectName(QStringLiteral("commentBtn"));
  comment->setEnabled(false);
  comment->setStyleSheet(markBaseline->styleSheet());
  auto* buttonRow = new QHBoxLayout();
  buttonRow->addWidget(markBaseline);
  buttonRow->addWidget(comment);
  buttonRow->addStretch(1);
  layout->addLayout(buttonRow);
  commentText = new QLabel(content);
  commentText->setObjectName(QStringLiteral("commentText"));
  commentText->setWordWrap(true);
  commentText->hide();
  layout->addWidget(commentText);
  baseline = resultTable(content, "baselineTable", 5);
  setHeaders(baseline, {"Grandeur", "Valeur", "Référence", "Écart", "Critère"}, false);
  baseline->horizontalHeader()->setStretchLastSection(true);
  baseline->setStyleSheet(QStringLiteral("background-color:none;"));
  // Rows as high as the artefacts': the judgment above keeps its lines on a small screen.
  baseline->verticalHeader()->setDefaultSectionSize(baseline->fontMetrics().height() + 6);
  keepThreeRows(baseline);
  layout->addWidget(baseline, 1);
  addScrollingTab(baselineTab, QStringLiteral("Référence"));

  zones = new ZonePanel(this);
  addScrollingTab(zones, QStringLiteral("Zones exclues"));

  profile = new ProfileTab(this);
  addTab(profile, QStringLiteral("Profil"));
  // When the tabs outgrow a narrow panel, the tab bar scrolls; its arrows are for the mouse, as
  // the keyboard's arrows move through the tabs themselves.
  for (QToolButton* arrow : tabBar()->findChildren<QToolButton*>())
    arrow->setFocusPolicy(Qt::NoFocus);
}

void ResultTabs::buildUniformityPage() {
  // The figures above, the artefacts below: each scrolls on its own, and the splitter gives the
  // room of a small screen to the one the user reads.
  uniformitySplit = new QSplitter(Qt::Vertical, this);
  uniformitySplit->setObjectName(QStringLiteral("uniformityPage"));
  uniformitySplit->setChildrenCollapsible(false);
  uniformity = resultTable(uniformitySplit, "uniformityTable", 2);
  uniformity->horizontalHeader()->setVisible(false);
  uniformity->horizontalHeader()->setStretchLastSection(true);
  uniformity->setWordWrap(true);
  uniformity->setStyleSheet(QStringLiteral("background-color:none;"));
  // The wrapped figures as high as their lines at the width the table is given, not at the width
  // it had when filled.
  uniformity->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  artefacts = new ArtefactTableModel(this);
  artefactView = new QTableView(uniformitySplit);
  artefactView->setObjectName(QStringLiteral("artefactTable"));
  artefactView->setModel(artefacts);
  artefactView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  artefactView->setSelectionBehavior(QAbstractItemView::SelectRows);
  artefactView->setAlternatingRowColors(true);
  artefactView->setTabKeyNavigation(false);
  artefactView->setWordWrap(false);
  artefactView->verticalHeader()->setVisible(false);
  artefactView->verticalHeader()->setDefaultSectionSize(artefactView->fontMetrics().height() + 6);
  artefactView->setStyleSheet(QStringLiteral("background-color:none;"));
  // The short columns as wide as their texts, the last two share the rest: nothing to scroll
  // sideways on a 1024 x 768 screen.
  QHeaderView* columns = artefactView->horizontalHeader();
  columns->setMinimumSectionSize(20);
  for (int column = 0; column < ArtefactTableModel::ColumnCount; ++column)
    columns->setSectionResizeMode(column, column < ArtefactTableModel::Extent ? QHeaderView::ResizeToContents
                                                                               : QHeaderView::Stretch);
  artefactView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  keepThreeRows(uniformity);
  keepThreeRows(artefactView);
  uniformitySplit->addWidget(uniformity);
  uniformitySplit->addWidget(artefactView);
  // Most of the room to the figures: the list keeps at least its header and three rows.
  uniformitySplit->setStretchFactor(0, 3);
  uniformitySplit->setStretchFactor(1, 2);
}

void ResultTabs::showExamination(const Examination& examination, const std::vector<std::string>& refusedSettings) {
  clearRois();
  for (const MeasuredRoi& roi : examination.circles) {
    const int row = rois->rowCount();
    rois->insertRow(row);
    const DiscStatistics& s = roi.statistics;
    // A disc without noise has no SNR.
    const QString texts[kRoiColumns] = {QString::number(roi.placement.label), shownStatistic(s.mean()),
                                        shownStatistic(s.stdDev()),
                                        s.stdDev() > 0 ? shownStatistic(s.snr()) : shownStatistic(NAN)};
    for (int column = 0; column < kRoiColumns; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      rois->setItem(row, column, item);
    }
  }
  fillUniformityTable(uniformity, *examination.uniformity, refusedSettings,
                      examination.stack ? &*examination.stack : nullptr);
  artefacts->show(*examination.uniformity);
  profile->showStack(examination.stack);
}

// Leaves the column headers in place. Rows go from the last to the first, so that a removal never
// shifts the index of a row still to be removed.
void ResultTabs::clearRois() {
  rois->clearContents();
  for (int row = rois->rowCount() - 1; row >= 0; --row)
    rois->removeRow(row);
}

void ResultTabs::clearResults() {
  clearRois();
  clearUniformityTable(uniformity);
  artefacts->clear();
  profile->clear();
  zones->clearZones();
  showBaseline(BaselineView());
  markBaseline->setEnabled(false);
  comment->setEnabled(false);
  showComment(QString());
}

void ResultTabs::showBaseline(const BaselineView& view) {
  fillBaselineTable(baseline, title, judgment, view);
}

void ResultTabs::showComment(const QString& text) {
  commentText->setText(frenchTypography(text));
  commentText->setVisible(!text.isEmpty());
}

// The division drops the remainder: a width of 379 gives four columns of 94 and leaves 3 pixels
// over. Nothing in this class calls it on a resize, so it has to be called again when the table's
// width changes.
void ResultTabs::fitRoiColumns() {
  const int width = rois->width() / kRoiColumns;
  for (int column = 0; column < kRoiColumns; ++column)
    rois->setColumnWidth(column, width);
}
