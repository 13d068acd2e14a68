#pragma once

#include "alert.h"

#include <string>

// Shows the alert as a desktop notification (freedesktop notifications over the session bus).
// False with the reason when there is no session bus or no notification service on it.
bool notifyDesktop(const Alert& alert, std::string& reason);
