/*
 * Builds an alert mail as text and hands it to an SMTP relay through libcurl. sendMail() picks the
 * URL and port from the settings, has mailDate() and mailMessage() produce the complete message,
 * then runs one blocking transfer. During that transfer libcurl pulls the message piece by piece
 * through readPayload(), whose position is kept in an Upload on sendMail()'s stack. The smaller
 * helpers put header values, the subject and the line ends into the form a mail needs.
 */
#include "smtp_mail.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace {

std::string encodedWord(const std::string& text) {
  // One encoded word per 39 bytes of text (a line of at most 78 characters), never cutting a UTF-8 character.
  std::string words;
  // 39 bytes make 52 base64 characters without padding, 64 with the markers around them, under RFC
  // 2047's limit of 75 for one word.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + 39);
    // A byte of the form 10xxxxxx continues a character, so the cut moves back to that character's
    // first byte, which then opens the next word.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    // The line break followed by a space folds the header: a reader joins the adjacent words again
    // without the space.
    words += (words.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?") +
             QByteArray::fromStdString(text.substr(start, end - start)).toBase64().toStdString() + "?=";
    start = end;
  }
  return words;
}

std::string crlf(const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n')
      lines += '\r';
    // Existing CRs are dropped, so "a\r\nb" comes out unchanged instead of with a doubled CR.
    if (c != '\r')
      lines += c;
  }
  return lines;
}

// A header value from the settings on one line.
std::string headerValue(std::string value) {
  // A line break left inside a value would end its header and turn the rest into another one.
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }), value.end());
  return value;
}

struct Upload {
  // Borrowed: the string must outlive the transfer.
  const std::string* bytes;
  std::size_t done;
};

std::size_t readPayload(char* into, std::size_t size, std::size_t count, void* context) {
  auto* upload = static_cast<Upload*>(context);
  // `done` never passes the size, so the subtraction cannot wrap. Once all is copied the chunk is
  // 0, which libcurl takes as the end of the message.
  const std::size_t chunk = std::min(size * count, upload->bytes->size() - upload->done);
  std::memcpy(into, upload->bytes->data() + upload->done, chunk);
  upload->done += chunk;
  return chunk;
}

}  // namespace

std::string mailMessage(const AlertSettings& settings, const Alert& alert, const std::string& date) {
  std::string to;
  for (const std::string& recipient : settings.recipients)
    to += (to.empty() ? "" : ", ") + headerValue(recipient);
  const QByteArray body = QByteArray::fromStdString(crlf(alert.body)).toBase64();
  std::string encodedBody;
  // Base64 lines in a mail hold at most 76 characters: a body of 100 bytes gives 136, cut into
  // lines of 76 and 60.
  for (int at = 0; at < body.size(); at += 76)
    encodedBody += body.mid(at, 76).toStdString() + "\r\n";
  // The identifier is new at each call, so the same alert built twice gives two different
  // messages. The empty line after the last header starts the body.
  return "Date: " + date + "\r\nFrom: Falvane <" + headerValue(settings.sender) + ">\r\nTo: " + to +
         "\r\nSubject: " + encodedWord(alert.subject) + "\r\nMessage-ID: <" +
         QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@falvane>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encodedBody;
}

std::string mailDate(const QDateTime& moment) {
  const int offset = moment.offsetFromUtc() / 60;
  // The sign is set apart so that division and remainder work on a positive number: -12600 s is
  // -210 min, written "-0330".
  const int minutes = offset < 0 ? -offset : offset;
  const QString zone = QStringLiteral("%1%2%3")
                           .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                           .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                           .arg(minutes % 60, 2, 10, QLatin1Char('0'));
  // In English whatever the user's language.
  return (QLocale::c().toString(moment, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toStdString();
}

bool sendMail(const AlertSettings& settings, const Alert& alert, std::string& reason) {
  if (settings.recipients.empty()) {
    reason = "aucun destinataire";
    return false;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    reason = "libcurl indisponible";
    return false;
  }
  const bool tls = settings.security == AlertSettings::Security::Tls;
  // A port of 0 in the settings means the usual one for the chosen security.
  const int port = settings.smtpPort ? settings.smtpPort
                   : tls ? 465
                   : settings.security == AlertSettings::Security::StartTls ? 587 : 25;
  const std::string url = std::string(tls ? "smtps://" : "smtp://") + settings.smtpHost + ":" + std::to_string(port);
  const std::string date = mailDate(QDateTime::currentDateTime());
  const std::string message = mailMessage(settings, alert, date);
  // libcurl keeps the pointers to this, to the recipient list and to the error buffer without
  // copying what they point to, so all must last until the transfer ends.
  Upload upload{&message, 0};
  curl_slist* recipients = nullptr;
  // These envelope addresses decide who gets the mail; the To header is only shown to the reader.
  for (const std::string& recipient : settings.recipients)
    recipients = curl_slist_append(recipients, ("<" + headerValue(recipient) + ">").c_str());
  char error[CURL_ERROR_SIZE] = "";
  const std::string from = "<" + headerValue(settings.sender) + ">";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  // With SMTP, this is what makes libcurl send a mail.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // Bounds the whole transfer, the connection's 15 s included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Keeps libcurl's timeouts from using signals, which would affect the other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // CURLUSESSL_ALL makes the transfer fail when the relay does not offer STARTTLS, instead of
  // going on unencrypted.
  if (settings.security == AlertSettings::Security::StartTls)
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!settings.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
  }
  const CURLcode result = curl_easy_perform(curl);
  // Freed only now, since the transfer reads the list.
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (result == CURLE_OK)
    return true;
  reason = *error ? error : curl_easy_strerror(result);
  // The relay's own words may echo what it was sent: the password never comes back out.
  if (!settings.password.empty())
    for (std::size_t at; (at = reason.find(settings.password)) != std::string::npos;)
      reason.replace(at, settings.password.size(), "***");
  return false;
}
