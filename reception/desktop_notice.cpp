/*
 * Sends an alert to the desktop's notification service over the session bus and waits for the
 * answer, so that a failure can be reported to the caller.
 */
#include "desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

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
  // The argument types must match the Notify signature, hence 0u: it replaces no earlier
  // notification. The -1 leaves the display time to the service.
  call << QStringLiteral("Falvane") << 0u << QStringLiteral("dialog-warning") << QString::fromStdString(alert.subject)
       << QString::fromStdString(alert.body) << QStringList() << hints << -1;
  // Blocks the calling thread for up to 10 seconds; a missing service or a timeout comes back as
  // an error message.
  const QDBusMessage answer = bus.call(call, QDBus::Block, 10000);
  if (answer.type() == QDBusMessage::ErrorMessage) {
    reason = answer.errorMessage().toStdString();
    return false;
  }
  return true;
}
