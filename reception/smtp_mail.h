#pragma once

#include "alert.h"
#include "reception_settings.h"

#include <string>

// The message as the relay receives it: headers (the subject as an RFC 2047 word), then the body
// in UTF-8, base64-encoded, with CR LF line ends.
std::string mailMessage(const AlertSettings& settings, const Alert& alert, const std::string& date);

// Sends the alert to every recipient through the relay of the settings, with libcurl's SMTP:
// STARTTLS or TLS as set, the user and password when there is a user. False with the reason,
// which never holds the password.
bool sendMail(const AlertSettings& settings, const Alert& alert, std::string& reason);
