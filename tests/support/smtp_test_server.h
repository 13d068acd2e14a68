#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <vector>

// A small SMTP server on the loopback for the tests: it speaks enough of RFC 5321 for libcurl
// (EHLO, AUTH PLAIN, MAIL, RCPT, DATA, QUIT), keeps every message it is given, and can be closed
// and opened again on the same port to play a relay that is down.
class SmtpTestServer : public QObject {
  Q_OBJECT

public:
  struct Message {
    QString from;
    QStringList recipients;
    QByteArray data;        // as sent, headers and body, dot-stuffing undone
    QByteArray credentials; // the AUTH PLAIN answer, decoded ("\0user\0password")
    QString subject() const;  // decoded from its RFC 2047 words
    QString body() const;     // decoded from base64 (or as it is)
  };

  explicit SmtpTestServer(QObject* parent = nullptr);
  bool listen(quint16 port = 0);
  void close();
  quint16 port() const { return serverPort; }
  const std::vector<Message>& messages() const { return received; }

private:
  void welcome();

  QTcpServer server;
  quint16 serverPort = 0;
  std::vector<Message> received;
};
