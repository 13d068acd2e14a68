/*
 * Shows what the DICOM node left in its state folder: its state, the images received in the chosen
 * period and its alerts. refresh() rereads all three from disk and rebuilds both tables; it runs
 * once at construction, then on each change of period and on a timer. The full path of an image
 * travels as user data on its file name cell, which is how the selection survives a rebuild and
 * how openChosen() knows what to emit.
 */
#include "reception_view.h"

#include "alert_outbox.h"
#include "node_state.h"
#include "reception_list.h"
#include "uniformity.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// An empty, read-only table where a click takes a whole row, one at a time. Tab navigation is off
// so that the key leaves the table for the next widget instead of walking through its cells.
QTableWidget* table(QWidget* parent, const QStringList& headers) {
  auto* widget = new QTableWidget(0, headers.size(), parent);
  widget->setHorizontalHeaderLabels(headers);
  widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
  widget->setSelectionBehavior(QAbstractItemView::SelectRows);
  widget->setSelectionMode(QAbstractItemView::SingleSelection);
  widget->setTabKeyNavigation(false);
  widget->verticalHeader()->setVisible(false);
  widget->horizontalHeader()->setStretchLastSection(true);
  return widget;
}

QTableWidgetItem* cell(const std::string& text) { return new QTableWidgetItem(QString::fromStdString(text)); }

// Any state other than the two tested, an empty or unknown one included, reads as not sent.
QString alertState(const std::string& state) {
  if (state == "attente")
    return QStringLiteral("En attente d'envoi");
  if (state == "envoyee")
    return QStringLiteral("Envoyée");
  return QStringLiteral("Non envoyée (aucun relais)");
}

}  // namespace

// Qt::Window makes this a window of its own even when it has a parent, which then still owns and
// deletes it.
ReceptionView::ReceptionView(std::string stateFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), folder(std::move(stateFolder)) {
  setWindowTitle(QStringLiteral("Réception"));
  resize(900, 600);
  auto* layout = new QVBoxLayout(this);
  state = new QLabel(this);
  state->setObjectName(QStringLiteral("etatNoeud"));
  layout->addWidget(state);
  auto* row = new QHBoxLayout;
  period = new QComboBox(this);
  period->addItems({QStringLiteral("Aujourd'hui"), QStringLiteral("Cette semaine")});
  counts = new QLabel(this);
  row->addWidget(new QLabel(QStringLiteral("Images reçues :"), this));
  row->addWidget(period);
  row->addWidget(counts, 1);
  layout->addLayout(row);
  images = table(this, {QStringLiteral("Date"), QStringLiteral("Source"), QStringLiteral("Fichier"),
                        QStringLiteral("Verdict"), QStringLiteral("Détail")});
  layout->addWidget(images, 2);
  open = new QPushButton(QStringLiteral("Ouvrir dans la liste"), this);
  open->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(open);
  layout->addLayout(buttons);
  layout->addWidget(new QLabel(QStringLiteral("Alertes :"), this));
  alerts = table(this, {QStringLiteral("Date"), QStringLiteral("État"), QStringLiteral("Objet")});
  layout->addWidget(alerts, 1);

  // Connected once both tables exist and after addItems(), which already changes the current
  // index: refresh() writes to the tables and would otherwise use pointers not yet set.
  connect(period, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ReceptionView::refresh);
  connect(images, &QTableWidget::itemSelectionChanged, this,
          [this] { open->setEnabled(!images->selectedItems().isEmpty()); });
  connect(images, &QTableWidget::cellDoubleClicked, this, &ReceptionView::openChosen);
  connect(open, &QPushButton::clicked, this, &ReceptionView::openChosen);
  // The first timeout comes only after five seconds, hence the direct refresh() that fills the
  // window at once.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &ReceptionView::refresh);
  timer->start(5000);
  refresh();
}

void ReceptionView::refresh() {
  const NodeState node = readNodeState(folder);
  if (node.listening)
    state->setText(QStringLiteral("Nœud DICOM : à l'écoute, titre AE %1, port %2 (depuis le %3)")
                       .arg(QString::fromStdString(node.aeTitle))
                       .arg(node.port)
                       .arg(QString::fromStdString(node.since)));
  else if (node.running)
    state->setText(QStringLiteral("Nœud DICOM : en marche, sans écoute réseau (dossiers surveillés seulement)"));
  else
    state->setText(QStringLiteral("Nœud DICOM : arrêté (systemctl --user enable --now falvane-node pour le démarrer)"));

  // Today, or the week from Monday, by the dates the node wrote ("2026-12-01 09:30:00").
  const QDate today = QDate::currentDate();
  // dayOfWeek() runs from 1 for Monday to 7 for Sunday: on a Thursday, 1 - 4 goes back three days
  // to Monday, and on a Monday nothing is taken off.
  const QDate from = period->currentIndex() == 0 ? today : today.addDays(1 - today.dayOfWeek());
  // Taken before the rows are removed. The path is kept rather than the row number, since an image
  // received meanwhile is inserted above and shifts the others down.
  const QString shownPath = images->currentRow() >= 0 && images->item(images->currentRow(), 2)
                                ? images->item(images->currentRow(), 2)->data(Qt::UserRole).toString()
                                : QString();
  images->setRowCount(0);
  int failing = 0;
  const std::vector<ReceptionEntry> entries = ReceptionList((std::filesystem::path(folder) / "recus.tsv").string()).read();
  // Read backwards, so that the last entry of the list comes first in the table.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    // The first ten characters are the day, "2026-12-01". A shorter or malformed text gives an
    // invalid date, and the entry is skipped below, as is one dated after today.
    const QDate day = QDate::fromString(QString::fromStdString(entry->date.substr(0, 10)), Qt::ISODate);
    if (!day.isValid() || day < from || day > today)
      continue;
    const int row = images->rowCount();
    images->insertRow(row);
    images->setItem(row, 0, cell(entry->date));
    images->setItem(row, 1, cell(entry->source));
    QTableWidgetItem* file = cell(std::filesystem::path(entry->path).filename().string());
    // The path is decoded as a file name, in the encoding of the file system, and kept whole here
    // while the cell shows its last part.
    file->setData(Qt::UserRole, QFile::decodeName(entry->path.c_str()));
    file->setToolTip(QFile::decodeName(entry->path.c_str()));
    images->setItem(row, 2, file);
    images->setItem(row, 3, cell(entry->verdict));
    images->setItem(row, 4, cell(entry->detail));
    // An entry needs a look when the node raised an alert or when its verdict is not a conforming
    // one. The loop colours the cells through item(), which is null for a cell not yet set, so all
    // five columns must be filled before it.
    if (entry->alert || !conformingVerdict(entry->verdict)) {
      ++failing;
      for (int column = 0; column < images->columnCount(); ++column)
        images->item(row, column)->setForeground(Qt::darkRed);
    }
    // Gives back the selection held before the rebuild; when that image has left the period, no
    // row is selected here.
    if (file->data(Qt::UserRole).toString() == shownPath)
      images->selectRow(row);
  }
  counts->setText(QStringLiteral("%1 image(s), dont %2 à voir").arg(images->rowCount()).arg(failing));
  images->resizeColumnsToContents();

  // The period box does not filter the alerts: each one stored is listed, the last read first,
  // with its body as the tooltip of its subject.
  alerts->setRowCount(0);
  const std::vector<StoredAlert> stored = AlertOutbox::read((std::filesystem::path(folder) / "alertes").string());
  for (auto alert = stored.rbegin(); alert != stored.rend(); ++alert) {
    const int row = alerts->rowCount();
    alerts->insertRow(row);
    alerts->setItem(row, 0, cell(alert->date));
    alerts->setItem(row, 1, new QTableWidgetItem(alertState(alert->state)));
    QTableWidgetItem* subject = cell(alert->subject);
    subject->setToolTip(QString::fromStdString(alert->body));
    alerts->setItem(row, 2, subject);
  }
  alerts->resizeColumnsToContents();
}

// Reached by the button and by a double click, whose arguments Qt drops, so the row comes from the
// table's current one.
void ReceptionView::openChosen() {
  const int row = images->currentRow();
  if (row < 0 || !images->item(row, 2))
    return;
  emit openImage(images->item(row, 2)->data(Qt::UserRole).toString());
}
