// Draws the program's images (icons and the maker's logo) into a folder, with a resource list.
// Run at build time, so that no binary artwork lives in the sources.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

const QColor kBlue(30, 90, 160);
const QColor kRed(190, 40, 40);
const QColor kGreen(40, 140, 70);

QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so the background has to be cleared before anything is
  // drawn.
  image.fill(Qt::transparent);
  return image;
}

// A page with its top right corner cut, from (20, 3) to (26, 9). Its fill is opaque, so callers
// draw it first and put their marks over it; its pen and white brush stay set on the painter
// afterwards.
void document(QPainter& p, const QColor& colour) {
  QPainterPath page;
  page.moveTo(7, 3);
  page.lineTo(20, 3);
  page.lineTo(26, 9);
  page.lineTo(26, 29);
  page.lineTo(7, 29);
  page.closeSubpath();
  p.setPen(QPen(colour, 2));
  p.setBrush(Qt::white);
  p.drawPath(page);
}

// The two ends must differ, as their distance is a divisor. d is the unit vector along the arrow
// and n the one across it. From (16.5, 25) to (16.5, 11), d is (0, -1) and n is (1, 0), so the
// strokes of the head run from the tip back to (21.5, 17) and (11.5, 17).
void arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
  p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
  const QPointF n(-d.y(), d.x());
  p.drawLine(to, to - d * 6 + n * 5);
  p.drawLine(to, to - d * 6 - n * 5);
}

QImage openIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  document(p, kBlue);
  arrow(p, {16.5, 25}, {16.5, 11}, kGreen);
  arrow(p, {10, 18}, {23, 18}, kGreen);
  return image;
}

QImage exportIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  document(p, kBlue);
  p.setPen(QPen(kBlue, 1.5));
  // Four lines of text, at y = 12, 16, 20 and 24.
  for (int y = 12; y <= 24; y += 4)
    p.drawLine(10, y, 18, y);
  // The tip at x = 30 passes the page's right edge at 26, so the arrow leaves the page.
  arrow(p, {16, 20}, {30, 20}, kGreen);
  return image;
}

QImage emptyIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBlue, 2));
  p.setBrush(QColor(220, 230, 245));
  p.drawRect(8, 9, 16, 20);
  p.drawLine(5, 7, 27, 7);
  p.drawRect(13, 3, 6, 4);
  for (int x = 12; x <= 20; x += 4)
    p.drawLine(x, 13, x, 25);
  return image;
}

QImage removeIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kRed, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(9, 9, 23, 23);
  p.drawLine(23, 9, 9, 23);
  return image;
}

// Drawn on a 114-pixel grid and scaled, so that the desktop's icons are the window's icon.
QImage windowIcon(int size) {
  QImage image = canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Dividing by 114.0 keeps the fraction: 48 / 114 in integers would be 0. At 256 the factor is
  // about 2.25, and the 6-unit pen becomes about 13.5 pixels wide.
  p.scale(size / 114.0, size / 114.0);
  p.setPen(QPen(kBlue, 6));
  p.setBrush(QColor(235, 240, 250));
  p.drawRoundedRect(6, 6, 102, 102, 18, 18);
  p.setPen(QPen(kGreen, 4));
  p.setBrush(Qt::NoBrush);
  for (const QPointF& centre : {QPointF(57, 35), QPointF(33, 75), QPointF(81, 75), QPointF(57, 75)})
    p.drawEllipse(centre, 11, 11);
  return image;
}

QImage aboutIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBlue, 2));
  p.drawEllipse(3, 3, 26, 26);
  // Set after the ring is drawn, so the ring stays hollow and the dot alone is filled.
  p.setBrush(kBlue);
  p.drawEllipse(QPointF(16, 10), 1.5, 1.5);
  p.drawLine(16, 15, 16, 24);
  return image;
}

QImage statsIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  // Without an outline each bar covers exactly its rectangle. The three end on the same base line,
  // y = 28: 18 + 10, 10 + 18 and 4 + 24.
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRect(5, 18, 6, 10);
  p.drawRect(13, 10, 6, 18);
  p.drawRect(21, 4, 6, 24);
  return image;
}

QImage seeIcon() {
  QImage image = canvas(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBlue, 2));
  QPainterPath eye;
  // Two curves joined at the corners (3, 16) and (29, 16). A quadratic curve goes halfway to its
  // control point, so the lids reach y = 9 and y = 23, not 2 and 30.
  eye.moveTo(3, 16);
  eye.quadTo(16, 2, 29, 16);
  eye.quadTo(16, 30, 3, 16);
  p.drawPath(eye);
  p.setBrush(kBlue);
  p.drawEllipse(QPointF(16, 16), 4, 4);
  return image;
}

QImage makerLogo() {
  QImage image = canvas(300, 92);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBlue, 6));
  p.drawEllipse(12, 14, 64, 64);
  p.setPen(QPen(kGreen, 6));
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: this one runs from
  // 30° to 270° and leaves the lower right open. It shares the circle's centre, (44, 46).
  p.drawArc(24, 26, 40, 40, 30 * 16, 240 * 16);
  QFont font;
  // A size in pixels keeps the name in proportion to the fixed canvas, whatever the resolution in
  // dots per inch.
  font.setPixelSize(44);
  font.setBold(true);
  p.setFont(font);
  p.setPen(kBlue);
  p.drawText(QRect(88, 0, 212, 92), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Orvanel"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin when built;
  // "offscreen" lets the program run on a machine with no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2)
    return 2;
  const QDir out(QString::fromLocal8Bit(argv[1]));
  // windowIcon needs a size, hence its lambda; the other functions fit the signature as they are.
  const std::pair<const char*, std::function<QImage()>> images[] = {
      {"Falvane_icon.png", [] { return windowIcon(114); }}, {"open.png", openIcon},     {"export.png", exportIcon},
      {"empty.png", emptyIcon},         {"remove.png", removeIcon}, {"orvanel_logo.png", makerLogo},
      {"about.png", aboutIcon},         {"stats.png", statsIcon},   {"see.png", seeIcon},
  };
  QFile list(out.filePath(QStringLiteral("falvane.qrc")));
  if (!list.open(QIODevice::WriteOnly | QIODevice::Text))
    return 1;
  QTextStream qrc(&list);
  qrc << "<RCC>\n  <qresource prefix=\"/Falvane\">\n";
  for (const auto& [name, draw] : images) {
    // Exit code 1 means that a file could not be written, 2 that the folder argument was missing
    // or not alone.
    if (!draw().save(out.filePath(QString::fromLatin1(name)), "PNG"))
      return 1;
    // The names are relative to the list, which lies in the same folder. With the prefix, the
    // program finds an image as ":/Falvane/remove.png". PNG data is compressed already, so the
    // resource compiler is told not to try again.
    qrc << "    <file compress-algo=\"none\">" << name << "</file>\n";
  }
  qrc << "  </qresource>\n</RCC>\n";
  // The launcher's icon at the desktop's usual sizes, installed outside the program.
  for (int size : {48, 128, 256})
    if (!windowIcon(size).save(out.filePath(QStringLiteral("falvane-%1.png").arg(size)), "PNG"))
      return 1;
  return 0;
}
