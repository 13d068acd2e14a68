#pragma once

#include "alert.h"
#include "reception_settings.h"

#include <QDateTime>

#include <string>

// The message as the relay receives it: headers (the subject as an RFC 2047 word), then the body
// in UTF-8, base64-encoded, with CR LF line ends.
std::string mailMessage(const AlertSettings& settings, const Alert& alert, const std::string& date);

// RFC 5322's date of a moment, in English and with its numeric offset from UTC in the moment's
// zone: "Sun, 03 Jan 2027 09:30:00 +0100" (a zone's name is not one a mail reader must know).
std::string mailDate(const QDateTime& moment);

// Sends the alert to every recipient through the relay of the settings, with libcurl's SMTP:
// STARTTLS or TLS as set, the user and password when there is a user. False with the reason,
// which never holds the password.
bool sendMail(const AlertSettings& settings, const Alert& alert, std::string& reason);
