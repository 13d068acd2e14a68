/*
 * Plays a small mail server that accepts what a client sends and keeps it for the test to look at.
 * Each connection gets a session, and its bytes are cut into lines that are read as message text,
 * a login reply or a command, depending on the session's two flags. A finished message is added to
 * the received list, where subject() and body() decode it from its raw data.
 */
#include "smtp_test_server.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

namespace {

// What one connection has said so far.
struct Session {
  // Bytes received but not yet ended by CR LF.
  QByteArray pending;
  bool inData = false;
  bool awaitingAuth = false;
  // Reused for each mail of the connection: the text and recipients are reset between mails, while
  // the credentials stay, as a client logs in once.
  SmtpTestServer::Message message;
};

}  // namespace

QString SmtpTestServer::Message::subject() const {
  const int start = data.indexOf("\r\nSubject: ");
  if (start < 0)
    return QString();
  // The header goes on over the lines that start with a space.
  int end = data.indexOf("\r\n", start + 2);
  // The search starts past the line break just found, or it would find the same one again.
  while (end >= 0 && end + 2 < data.size() && data[end + 2] == ' ')
    end = data.indexOf("\r\n", end + 2);
  // 11 is the length of the searched text, its leading line break included.
  const QByteArray value = data.mid(start + 11, end - start - 11);
  QByteArray text;
  const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([^?]*)\\?="));
  auto matches = word.globalMatch(QString::fromLatin1(value));
  if (!matches.hasNext())
    return QString::fromUtf8(value);
  // The bytes of all the encoded words are joined before the UTF-8 is decoded, so a character
  // split between two words comes out whole. The folds between words drop out: "=?UTF-8?B?w6k=?="
  // gives "é".
  while (matches.hasNext())
    text += QByteArray::fromBase64(matches.next().captured(1).toLatin1());
  return QString::fromUtf8(text);
}

QString SmtpTestServer::Message::body() const {
  const int start = data.indexOf("\r\n\r\n");
  const QByteArray raw = start < 0 ? QByteArray() : data.mid(start + 4);
  // Base64 text is joined into one line, decoded and given plain "\n" line ends; any other body
  // keeps its CR LF.
  if (data.contains("Content-Transfer-Encoding: base64"))
    return QString::fromUtf8(QByteArray::fromBase64(QByteArray(raw).replace("\r\n", ""))).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return QString::fromUtf8(raw);
}

SmtpTestServer::SmtpTestServer(QObject* parent) : QObject(parent) {
  connect(&server, &QTcpServer::newConnection, this, &SmtpTestServer::welcome);
}

// Port 0 lets the system choose; serverPort then holds the real number, and keeps it after
// close().
bool SmtpTestServer::listen(quint16 port) {
  if (!server.listen(QHostAddress::LocalHost, port))
    return false;
  serverPort = server.serverPort();
  return true;
}

void SmtpTestServer::close() { server.close(); }

void SmtpTestServer::welcome() {
  while (QTcpSocket* socket = server.nextPendingConnection()) {
    // Held by the handler below, so it lives as long as that connection to the socket's signal.
    auto session = std::make_shared<Session>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, session] {
      session->pending += socket->readAll();
      // A read may bring half a line or several: whole lines are handled in turn and the rest
      // waits for the next read.
      for (int end; (end = session->pending.indexOf("\r\n")) >= 0;) {
        const QByteArray line = session->pending.left(end);
        session->pending.remove(0, end + 2);
        if (session->inData) {
          if (line == ".") {
            session->inData = false;
            received.push_back(session->message);
            session->message.data.clear();
            socket->write("250 2.0.0 Ok: queued\r\n");
          } else {
            // A client doubles the dot that starts a text line, so that it is not taken for the
            // end: "..a" is stored as ".a".
            session->message.data += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
          }
          continue;
        }
        if (session->awaitingAuth) {
          session->awaitingAuth = false;
          session->message.credentials = QByteArray::fromBase64(line);
          socket->write("235 2.7.0 Authentication successful\r\n");
          continue;
        }
        const QByteArray verb = line.left(4).toUpper();
        if (verb == "EHLO") {
          socket->write("250-localhost\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n");
        } else if (verb == "HELO") {
          socket->write("250 localhost\r\n");
        } else if (verb == "AUTH") {
          const QList<QByteArray> words = line.split(' ');
          // "AUTH PLAIN AHUAcA==" has its credentials in the third word; with two words they come
          // on the next line, after the 334 reply. Any credentials are accepted.
          if (words.size() >= 3) {
            session->message.credentials = QByteArray::fromBase64(words[2]);
            socket->write("235 2.7.0 Authentication successful\r\n");
          } else {
            session->awaitingAuth = true;
            socket->write("334 \r\n");
          }
        } else if (verb == "MAIL") {
          // Keeps what follows the first colon, angle brackets included: "MAIL FROM:<x>" gives
          // "<x>".
          session->message.from = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
          session->message.recipients.clear();
          socket->write("250 2.1.0 Ok\r\n");
        } else if (verb == "RCPT") {
          session->message.recipients << QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
          socket->write("250 2.1.5 Ok\r\n");
        } else if (verb == "DATA") {
          session->inData = true;
          socket->write("354 End data with <CR><LF>.<CR><LF>\r\n");
        } else if (verb == "QUIT") {
          socket->write("221 2.0.0 Bye\r\n");
          socket->disconnectFromHost();
        } else {
          // Other commands, such as NOOP, are accepted and change nothing.
          socket->write("250 Ok\r\n");
        }
      }
    });
    // In SMTP the server speaks first: a client waits for this greeting before its first command.
    socket->write("220 localhost ESMTP test\r\n");
  }
}
