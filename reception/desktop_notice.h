#pragma once

#include "alert.h"

#include <QString>

#include <string>

// The text as the notification's body shows it: its markup characters (&, <, >) escaped, so that
// a header value never makes a link or an image.
QString notificationBody(const std::string& text);

// Shows the alert as a desktop notification (freedesktop notifications over the session bus).
// False with the reason when there is no session bus or no notification service on it.
bool notifyDesktop(const Alert& alert, std::string& reason);
