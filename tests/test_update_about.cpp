// The version check against a real HTTPS server on the loopback address, the About box and
// the support e-mail.
#include "falvane_window.h"
#include "modal_answerer.h"
#include "window_form.h"
#include "version_download_manager.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QSurfaceFormat>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVTKOpenGLNativeWidget.h>

namespace {

// Serves one fixed body over HTTPS, and remembers the request lines it received.
class VersionServer : public QTcpServer {
public:
  // Listening without a port number lets the system pick a free one, so the server accepts
  // connections as soon as it is built. The public fields can still be set afterwards, because
  // they are read only when a connection or a request arrives.
  VersionServer(const QSslCertificate& serverCertificate, const QSslKey& serverKey)
      : certificate(serverCertificate), key(serverKey) {
    listen(QHostAddress::LocalHost);
  }
  // Only meaningful while the server listens, since serverPort() is 0 otherwise. The host is
  // written as localhost, which the generated certificates name.
  QString url() const { return QStringLiteral("https://localhost:%1/Falvane/").arg(serverPort()); }

  QByteArray body;
  QByteArray status = "200 OK";
  bool answers = true;                         // false: takes the request and never answers
  QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;
  QStringList requests;

protected:
  // Replaces the plain socket of QTcpServer with a TLS one. The certificate, key and protocol must
  // be set before startServerEncryption(), because the handshake uses them.
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    socket->setProtocol(protocol);
    // readyRead reports decrypted data, so a client that rejects the certificate during the
    // handshake leaves no entry in requests.
    connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
      const QByteArray request = socket->readAll();
      // Keeps the text before the first carriage return, such as "GET /Falvane/?version HTTP/1.1".
      // It is stored before the test of answers, so a request left without a reply is recorded
      // too.
      requests << QString::fromLatin1(request.left(request.indexOf('\r')));
      if (!answers)
        return;
      // The length is counted in bytes from the QByteArray, so a body holding a zero byte is sent
      // whole.
      socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
      // Closes only after the pending reply has been written; the disconnected signal then frees
      // the socket, which would otherwise live as long as the server.
      socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
  }

private:
  QSslCertificate certificate;
  QSslKey key;
};

// Receives the URLs that the program hands to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
public:
  QList<QUrl> urls;
public slots:
  // Qt calls this by its name, given as a string in initTestCase(), so it must remain a slot
  // taking a QUrl.
  void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Qt Test runs initTestCase() first and skips the other tests if it fails. The certificate setting
// and URL handlers it installs are process-wide and serve all the tests below.
class TestUpdateAbout : public QObject {
  Q_OBJECT

private slots:
  void initTestCase();
  void compareVersions_data();
  void compareVersions();
  void checkVersion_data();
  void checkVersion();
  void unavailableServers();
  void serversThatMisbehave_data();
  void serversThatMisbehave();
  void aboutBox();
  void supportEmail();

private:
  bool makeCertificate(const QString& name, QSslCertificate& certificate, QSslKey& key);
  QTemporaryDir folder;
  // Both certificates are self-signed in the same way; they differ only in that initTestCase()
  // adds the first to the accepted authorities.
  QSslCertificate trusted, untrusted;
  QSslKey trustedKey, untrustedKey;
  // Shared by all the tests, so a test that examines the URLs clears the list before it acts.
  UrlCatcher catcher;
};

// Runs the openssl command and waits for it, then loads the two files it wrote. The result is
// false if the command is missing or fails, or if a file cannot be opened or parsed. The key is
// written without a passphrase, so QSslKey can read it without one.
bool TestUpdateAbout::makeCertificate(const QString& name, QSslCertificate& certificate, QSslKey& key) {
  const QString keyPath = folder.filePath(name + ".key"), certPath = folder.filePath(name + ".pem");
  const int status = QProcess::execute(
      QStringLiteral("openssl"),
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
       "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", keyPath, "-out", certPath});
  QFile keyFile(keyPath), certFile(certPath);
  if (status != 0 || !keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
    return false;
  key = QSslKey(&keyFile, QSsl::Rsa);
  certificate = QSslCertificate(&certFile);
  return !key.isNull() && !certificate.isNull();
}

void TestUpdateAbout::initTestCase() {
  QVERIFY(makeCertificate("trusted", trusted, trustedKey));
  QVERIFY(makeCertificate("untrusted", untrusted, untrustedKey));
  // Extends a copy of the default configuration and installs it again, so the existing authorities
  // stay accepted. This has to precede the connections that rely on the trusted certificate.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificate(trusted);
  QSslConfiguration::setDefaultConfiguration(configuration);
  // Without these handlers, the tests would start the real browser or mail program.
  for (const char* scheme : {"https", "mailto"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
}

// The expected result is 1 when the body names a version newer than 1.16.3, 0 when it counts as
// equal and -1 when it counts as older.
void TestUpdateAbout::compareVersions_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<int>("result");
  QTest::newRow("newer minor") << "Falvane 1.17.0" << 1;
  QTest::newRow("newer major") << "Falvane 2.0.0" << 1;
  QTest::newRow("older") << "Falvane 1.15.9" << -1;
  QTest::newRow("same") << "Falvane 1.16.3" << 0;
  // A missing field does not make a version older: 1.16 against 1.16.3 gives 0.
  QTest::newRow("shorter, equal so far") << "Falvane 1.16" << 0;
  QTest::newRow("longer, equal in three fields") << "Falvane 1.16.3.1" << 0;
  QTest::newRow("braces and quotes") << "{\"Falvane\":\"1.17.0\"}" << 1;
  QTest::newRow("two-digit major read by its last digit") << "Falvane 10.0.0" << -1;
  QTest::newRow("empty field") << "Falvane 1..4" << -1;
  QTest::newRow("dot first") << ".16.4" << -1;
  QTest::newRow("newer patch") << "Falvane 1.16.4" << 1;
}

void TestUpdateAbout::compareVersions() {
  QFETCH(QString, body);
  QFETCH(int, result);
  QCOMPARE(VersionDownloadManager::compareVersions(body.toStdString()), result);
}

// The answer column is the button pressed in the message box, and opens tells whether the download
// page must then be handed to the desktop.
void TestUpdateAbout::checkVersion_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("answer");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("opens");
  const QString latest = "Le logiciel installé est la dernière version mise à jour.";
  const QString newer = "Une nouvelle version du logiciel est diponible, voulez-vous la télécharger ?";
  const QString unavailable = "L'accès au serveur de mise à jour n'est pas disponible. Veuillez-vous assurer que vous avez bien la dernière version.";
  QTest::newRow("same version") << QByteArray("Falvane 1.16.3") << int(QMessageBox::Ok) << latest << false;
  QTest::newRow("1.17.0, yes") << QByteArray("Falvane 1.17.0") << int(QMessageBox::Yes) << newer << true;
  QTest::newRow("2.0.0, no") << QByteArray("Falvane 2.0.0") << int(QMessageBox::No) << newer << false;
  QTest::newRow("older") << QByteArray("Falvane 1.15.9") << int(QMessageBox::Ok) << latest << false;
  QTest::newRow("shorter") << QByteArray("Falvane 1.16") << int(QMessageBox::Ok) << latest << false;
  QTest::newRow("contains 1.16.3") << QByteArray("Falvane 1.16.3.1") << int(QMessageBox::Ok) << latest << false;
  QTest::newRow("braces and quotes") << QByteArray("{\"Falvane\":\"1.17.0\"}") << int(QMessageBox::No) << newer << false;
  QTest::newRow("two-digit major") << QByteArray("Falvane 10.0.0") << int(QMessageBox::Ok) << latest << false;
  // The number is newer than 1.16.3, yet without the product name the reply is treated like an
  // unavailable server.
  QTest::newRow("no product name") << QByteArray("1.17.0") << int(QMessageBox::Ok) << unavailable << false;
  QTest::newRow("no version in the body") << QByteArray("Falvane en maintenance") << int(QMessageBox::Ok) << unavailable
                                         << false;
  // The explicit length is 6 + 1 + 7 = 14 bytes. Without it the array would end at the zero byte
  // and repeat the "no product name" case.
  QTest::newRow("text after a zero byte") << QByteArray("1.17.0\0Falvane", 14) << int(QMessageBox::Ok) << unavailable << false;
}

void TestUpdateAbout::checkVersion() {
  QFETCH(QByteArray, body);
  QFETCH(int, answer);
  QFETCH(QString, text);
  QFETCH(bool, opens);
  VersionServer server(trusted, trustedKey);
  server.body = body;
  VersionDownloadManager manager(server.url().toStdString());
  ModalAnswerer answerer;
  // The answer must be registered before checkVersion(), because the box is shown and closed
  // within that call. The server shares this thread, so the call also has to process events for
  // the request to be served.
  answerer.answerBox(QMessageBox::StandardButton(answer));
  catcher.urls.clear();
  manager.checkVersion();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(server.requests, QStringList{"GET /Falvane/?version HTTP/1.1"});
  QCOMPARE(int(answerer.boxes.size()), 1);
  const SeenBox& box = answerer.boxes.front();
  QCOMPARE(box.title, QStringLiteral("Version de Falvane"));
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(box.text, text);
  QVERIFY(box.topLevel);
  // The page opened is the base address, without the ?version query used for the check.
  QCOMPARE(catcher.urls, opens ? QList<QUrl>{QUrl(server.url())} : QList<QUrl>{});
}

void TestUpdateAbout::serversThatMisbehave_data() {
  QTest::addColumn<QByteArray>("status");
  QTest::addColumn<bool>("answers");
  QTest::addColumn<bool>("tls13Only");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("answer");
  const QString unavailable = "L'accès au serveur de mise à jour n'est pas disponible. Veuillez-vous assurer que vous avez bien la dernière version.";
  // The body is still "Falvane 9.9.9", so a check that ignored the status would offer a download
  // instead of this text.
  QTest::newRow("error page naming a version") << QByteArray("500 Internal Server Error") << true << false << unavailable
                                               << int(QMessageBox::Ok);
  QTest::newRow("never answers") << QByteArray("200 OK") << false << false
                                 << QStringLiteral("Le serveur de mise à jour ne répond pas") << int(QMessageBox::Ok);
  // The question about a newer version can appear only if the handshake succeeded and the body was
  // read.
  QTest::newRow("TLS 1.3 only") << QByteArray("200 OK") << true << true
                                << QStringLiteral("Une nouvelle version du logiciel est diponible, voulez-vous la télécharger ?")
                                << int(QMessageBox::No);
}

void TestUpdateAbout::serversThatMisbehave() {
  QFETCH(QByteArray, status);
  QFETCH(bool, answers);
  QFETCH(bool, tls13Only);
  QFETCH(QString, text);
  QFETCH(int, answer);
  VersionServer server(trusted, trustedKey);
  server.body = "Falvane 9.9.9";
  server.status = status;
  server.answers = answers;
  if (tls13Only)
    server.protocol = QSsl::TlsV1_3OrLater;
  VersionDownloadManager manager(server.url().toStdString(), 1000);
  ModalAnswerer answerer;
  answerer.answerBox(QMessageBox::StandardButton(answer));
  manager.checkVersion();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(int(answerer.boxes.size()), 1);
  QCOMPARE(answerer.boxes.front().text, text);
}

void TestUpdateAbout::unavailableServers() {
  const QString unavailable = "L'accès au serveur de mise à jour n'est pas disponible. Veuillez-vous assurer que vous avez bien la dernière version.";
  // A certificate that nobody trusts, then a port where nothing listens.
  VersionServer untrustedServer(untrusted, untrustedKey);
  untrustedServer.body = "Falvane 1.17.0";
  QString closedUrl;
  {
    // This server exists only to obtain a port. Its address is read while it listens, and leaving
    // the block closes it, so later connections find no listener there.
    VersionServer closed(trusted, trustedKey);
    closedUrl = closed.url();
  }
  for (const QString& url : {untrustedServer.url(), closedUrl}) {
    VersionDownloadManager manager(url.toStdString());
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Ok);
    manager.checkVersion();
    QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
    QCOMPARE(int(answerer.boxes.size()), 1);
    QCOMPARE(answerer.boxes.front().text, unavailable);
  }
  // The connection must end before any HTTP request is sent. The body offers 1.17.0, so accepting
  // it would also have shown the wrong box.
  QVERIFY(untrustedServer.requests.isEmpty());
}

void TestUpdateAbout::aboutBox() {
  WindowFixture fixture;
  fixture.show();
  ModalAnswerer answerer;
  answerer.answerBox(QMessageBox::Ok);
  fixture.window().form()->action_propos->trigger();
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
  QCOMPARE(int(answerer.boxes.size()), 1);
  const SeenBox& box = answerer.boxes.front();
  QCOMPARE(box.title, QStringLiteral("À propos"));
  QCOMPARE(box.text, QStringLiteral("Falvane \nVersion: 1.16.3\n16/05/2017\nDéveloppé par Orvanel"));
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY(box.topLevel);
  // QPixmap has no equality operator, so the pictures are compared as images.
  QCOMPARE(box.iconPixmap.toImage(), QPixmap(QStringLiteral(":/Falvane/orvanel_logo.png")).toImage());
}

void TestUpdateAbout::supportEmail() {
  WindowFixture fixture;
  fixture.show();
  catcher.urls.clear();
  ModalAnswerer answerer;
  // No answer is registered beforehand, since this action must open a mailto address and show no
  // box.
  fixture.window().form()->actionSupport_ou_commentaire->trigger();
  QCOMPARE(catcher.urls.size(), 1);
  const QUrl url = catcher.urls.front();
  QCOMPARE(url.scheme(), QStringLiteral("mailto"));
  QCOMPARE(url.path(), QStringLiteral(FALVANE_SUPPORT_EMAIL));
  // Full decoding turns percent-encoded spaces and punctuation back into plain text; the body
  // parameter must be present but empty.
  QCOMPARE(url.query(QUrl::FullyDecoded), QStringLiteral("subject=Falvane : Support ou commentaires&body="));
  // Runs the event loop briefly, so that a dialog opened slightly later would still be noticed by
  // the checks that follow.
  QTest::qWait(50);
  QVERIFY(answerer.boxes.empty());
  QVERIFY_NO_UNEXPECTED_DIALOG(answerer);
}

FALVANE_GUI_TEST_MAIN(TestUpdateAbout)
#include "test_update_about.moc"
