#include "desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

QString notificationBody(const std::string& text) {
  QString body = QString::fromStdString(text);
  // '&' first: the entities made next are not escaped again.
  body.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  body.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  body.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  return body;
}

bool notifyDesktop(const Alert& alert, std::string& reason) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    reason = "pas de bus de session";
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // Urgency 2 (critical): a failed check stays on the screen until it is seen.
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2)));
  // The summary is plain text; the body may be read as markup.
  call << QStringLiteral("Falvane") << 0u << QStringLiteral("dialog-warning") << QString::fromStdString(alert.subject)
       << notificationBody(alert.body) << QStringList() << hints << -1;
  const QDBusMessage answer = bus.call(call, QDBus::Block, 10000);
  if (answer.type() == QDBusMessage::ErrorMessage) {
    reason = answer.errorMessage().toStdString();
    return false;
  }
  return true;
}
