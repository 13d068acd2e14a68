/*
 * Asks the update server which version is current and reports the result in a message box.
 * checkVersion() sends the request and waits in a local event loop; the finished reply goes to
 * handleVersionReply(), which sorts it into no answer, unusable answer, newer version or up to
 * date. Only a newer version leads to a question, and a Yes opens the server's page in the
 * browser. The caller is held until the box is closed.
 */
#include "version_download_manager.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QUrl>

#include <cstdlib>
#include <memory>

namespace {

// The field of `text` that starts at `start` and runs to the next '.', and where the next
// field starts (npos when this field is the last).
std::string nextField(const std::string& text, std::size_t& start) {
  // `start` must not be npos, or substr throws. For "4.12", the first call returns "4" and moves
  // `start` to 2; the second returns "12" and sets it to npos.
  const std::size_t dot = text.find('.', start);
  std::string field = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
  start = dot == std::string::npos ? std::string::npos : dot + 1;
  return field;
}

int showVersionBox(const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Version de Falvane"), text, buttons,
                  nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  return box.exec();
}

}  // namespace

VersionDownloadManager::VersionDownloadManager() : VersionDownloadManager(FALVANE_UPDATE_URL) {}

VersionDownloadManager::VersionDownloadManager(std::string url, int timeoutMs)
    : serverUrl(std::move(url)), timeout(timeoutMs) {}

void VersionDownloadManager::checkVersion() {
  const QUrl url(QString::fromStdString(serverUrl + "?version"), QUrl::TolerantMode);
  auto manager = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setProtocol(QSsl::TlsV1_2OrLater);
  request.setSslConfiguration(ssl);
  request.setUrl(url);
  // When the timeout expires Qt aborts the transfer with OperationCanceledError, which
  // handleVersionReply() reports as a server that does not answer.
  request.setTransferTimeout(timeout);
  QNetworkReply* reply = manager->get(request);
  QEventLoop loop;
  // Slots run in the order they were connected: the reply is handled, box included, before the
  // loop quits. The manager owns the reply and must therefore outlive the loop.
  connect(reply, &QNetworkReply::finished, manager.get(), [this, reply] { handleVersionReply(reply); });
  connect(reply, SIGNAL(finished()), &loop, SLOT(quit()));
  loop.exec();
}

void VersionDownloadManager::handleVersionReply(QNetworkReply* reply) {
  const QByteArray data = reply->readAll();
  // The text ends at the first NUL byte, or at the end of the data if there is none.
  const std::string body(data.constData(), qstrnlen(data.constData(), data.size()));
  // Only the server's answer is read: an error page that names a version is no version.
  const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
  // Tested first because an aborted reply may carry no HTTP status and would otherwise be reported
  // as an unusable answer.
  if (reply->error() == QNetworkReply::OperationCanceledError) {
    showVersionBox(QStringLiteral("Le serveur de mise à jour ne répond pas"), QMessageBox::Ok);
  } else if (!answered || body.find("Falvane") == std::string::npos || !carriesVersion(body)) {
    showVersionBox(QStringLiteral("L'accès au serveur de mise à jour n'est pas disponible. "
                                  "Veuillez-vous assurer que vous avez bien la dernière version."),
                   QMessageBox::Ok);
  } else if (body.find(kAppVersion) == std::string::npos && compareVersions(body) == 1) {
    const int answer = showVersionBox(
        QStringLiteral("Une nouvelle version du logiciel est diponible, voulez-vous la télécharger ?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
      openDownloadPage(serverUrl);
  } else {
    showVersionBox(QStringLiteral("Le logiciel installé est la dernière version mise à jour."),
                   QMessageBox::Ok);
  }
  // Deletion is deferred because the reply is still emitting the signal that called this method,
  // and the loop's quit() comes after it.
  reply->deleteLater();
}

// A body with no dotted number ("Falvane en maintenance") names no version: it is no answer.
bool VersionDownloadManager::carriesVersion(const std::string& body) {
  static const QRegularExpression dotted(QStringLiteral("[0-9]+\\.[0-9]+"));
  return dotted.match(QString::fromStdString(body)).hasMatch();
}

int VersionDownloadManager::compareVersions(const std::string& body) {
  const std::string local = kAppVersion;
  std::size_t localStart = 0;
  std::size_t bodyStart = 0;
  // Fields are compared as numbers and the first difference decides: a local "1.9.4" against
  // "1.10.0" is equal on 1, then 10 > 9 returns 1, where a text comparison would say older.
  for (;;) {
    const int localNumber = std::atoi(nextField(local, localStart).c_str());
    const std::string field = nextField(body, bodyStart);
    int serverNumber = std::atoi(field.c_str());
    // A field that carries text before the number ("Falvane 1") is read by its last character;
    // an empty field reads as 0.
    if (serverNumber == 0 && !field.empty())
      serverNumber = std::atoi(field.substr(field.size() - 1).c_str());
    if (serverNumber > localNumber)
      return 1;
    if (serverNumber < localNumber)
      return -1;
    // Leaving as soon as either text is used up also keeps nextField() from being called with
    // npos.
    if (localStart == std::string::npos || bodyStart == std::string::npos)
      return 0;
  }
}

void VersionDownloadManager::openDownloadPage(const std::string& url) {
  if (!url.empty())
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
}
