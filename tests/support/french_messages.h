#pragma once

#include "french_typography.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <string>

// A program's messages (its standard error, the node's journal) as the tests read their words.
// Every message must already be in French typography — checked here, for every run, as a failure
// of the test that ran it — and the no-break spaces are then read as the spaces they stand for,
// so that a test compares the words. The no-break spaces themselves are checked on the raw bytes
// by the tests of the typography.
inline QString messagesOf(const QString& text, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (frenchTypography(text) != text)
    QTest::qFail(qPrintable(QStringLiteral("not in French typography: ") + text), file, line);
  return QString(text).replace(QChar(0x00A0), QLatin1Char(' '));
}
inline QString messagesOf(const QByteArray& utf8, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return messagesOf(QString::fromUtf8(utf8), file, line);
}
inline std::string messagesOf(const std::string& utf8, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return messagesOf(QString::fromStdString(utf8), file, line).toStdString();
}
