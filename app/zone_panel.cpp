/*
 * Lists the excluded zones and lets the user draw a new one on the image. The panel changes no
 * zones itself: its buttons emit requests, and the list changes only when showZones() or
 * clearZones() is called. ZoneDrawing filters the image's mouse events while active and emits the
 * two corners of a drag as samples. Nothing here links the two classes: their owner has to switch
 * the drawing on and hand the resulting zone to setDrawnZone().
 */
#include "zone_panel.h"

#include "header_text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRubberBand>

namespace {

QString mm(double value) { return QString::fromStdString(frenchNumber(value, 1)); }

}  // namespace

QString zoneLabel(const ExclusionZone& zone) {
  return QStringLiteral("x ") + mm(zone.x1) + QStringLiteral(" à ") + mm(zone.x2) + QStringLiteral(" mm ; y ") +
         mm(zone.y1) + QStringLiteral(" à ") + mm(zone.y2) + QStringLiteral(" mm");
}

ZonePanel::ZonePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("zonePage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  title = new QLabel(this);
  title->setObjectName(QStringLiteral("zoneTitle"));
  title->setWordWrap(true);
  layout->addWidget(title);
  list = new QListWidget(this);
  list->setObjectName(QStringLiteral("zoneList"));
  // Three zones in sight at least: a smaller tab scrolls instead.
  list->setMinimumHeight(3 * (list->fontMetrics().height() + 4) + 2 * list->frameWidth());
  layout->addWidget(list);
  drawn = new QLabel(this);
  drawn->setObjectName(QStringLiteral("drawnZone"));
  drawn->setWordWrap(true);
  layout->addWidget(drawn);
  auto* buttons = new QHBoxLayout();
  draw = new QPushButton(QStringLiteral("Tracer une zone"), this);
  draw->setObjectName(QStringLiteral("drawZoneBtn"));
  draw->setCheckable(true);
  draw->setToolTip(QStringLiteral("Tracer un rectangle sur l'image avec la souris (repères, ruban adhésif...)"));
  exclude = new QPushButton(QStringLiteral("Exclure cette zone"), this);
  exclude->setObjectName(QStringLiteral("excludeZoneBtn"));
  remove = new QPushButton(QStringLiteral("Retirer la zone"), this);
  remove->setObjectName(QStringLiteral("removeZoneBtn"));
  for (QPushButton* button : {draw, exclude, remove})
    buttons->addWidget(button);
  layout->addLayout(buttons);
  connect(exclude, &QPushButton::clicked, this, [this] {
    if (drawnZone)
      emit excludeRequested(*drawnZone);
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (list->currentRow() >= 0)
      emit removeRequested(list->currentRow());
  });
  connect(list, &QListWidget::currentRowChanged, this, [this](int row) { remove->setEnabled(row >= 0); });
  // Comes last because it touches the widgets created above; the panel starts with its three
  // buttons disabled.
  clearZones();
}

void ZonePanel::showZones(const QString& detector, const std::vector<ExclusionZone>& zones) {
  list->clear();
  // Rows keep the vector's order, so the row that removeRequested carries is the zone's index in
  // it.
  for (const ExclusionZone& zone : zones)
    list->addItem(zoneLabel(zone));
  title->setText(QStringLiteral("Zones exclues de l'homogénéité pour ") + detector +
                 QStringLiteral(" (appareil/plaque ou détecteur) :"));
  draw->setEnabled(true);
  remove->setEnabled(false);
  setDrawnZone(std::nullopt);
}

void ZonePanel::clearZones() {
  list->clear();
  title->setText(QStringLiteral("Aucune image affichée."));
  // Disabling a checkable button leaves it checked, so it is released first.
  draw->setChecked(false);
  draw->setEnabled(false);
  remove->setEnabled(false);
  setDrawnZone(std::nullopt);
}

void ZonePanel::setDrawnZone(const std::optional<ExclusionZone>& zone) {
  drawnZone = zone;
  exclude->setEnabled(zone.has_value());
  drawn->setText(zone ? QStringLiteral("Zone tracée : ") + zoneLabel(*zone)
                      : QStringLiteral("Tracer une zone, puis « Exclure cette zone »."));
}

ZoneDrawing::ZoneDrawing(QWidget* imageWidget, PlaceAt place, QObject* parent)
    : QObject(parent), image(imageWidget), placeAt(std::move(place)) {
  image->installEventFilter(this);
}

void ZoneDrawing::setActive(bool on) {
  active = on;
  // Switching in the middle of a drag abandons it: the release that follows finds no drag and
  // emits nothing.
  dragging = false;
  if (band)
    band->hide();
  image->setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
}

bool ZoneDrawing::eventFilter(QObject* watched, QEvent* event) {
  // Returning false lets the event go on to the image as usual.
  if (!active || watched != image)
    return false;
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    // The band is made at the first press and reused afterwards; as a child of the image it is
    // deleted with it.
    if (!band)
      band = new QRubberBand(QRubberBand::Rectangle, image);
    origin = mouse->pos();
    dragging = true;
    band->setGeometry(QRect(origin, QSize()));
    band->show();
  } else if (type == QEvent::MouseMove && dragging) {
    // A drag up and to the left, say from (50, 40) to (20, 10), gives a negative width and height;
    // normalized() swaps the edges so that the band can be shown.
    band->setGeometry(QRect(origin, mouse->pos()).normalized());
  } else if (type == QEvent::MouseButtonRelease && dragging && mouse->button() == Qt::LeftButton) {
    dragging = false;
    band->setGeometry(QRect(origin, mouse->pos()).normalized());
    double p0 = 0, q0 = 0, p1 = 0, q1 = 0;
    // A click without movement, or a corner that placeAt refuses, emits nothing. The corners go
    // out in the order they were drawn, so p0 may be greater than p1. The band stays visible until
    // setActive() hides it.
    if (placeAt(origin, p0, q0) && placeAt(mouse->pos(), p1, q1) && origin != mouse->pos())
      emit drawn(p0, q0, p1, q1);
  }
  // The image's own handling of the mouse (window and level) waits while a zone is drawn.
  return true;
}
