#pragma once

#include <string>

// The user's folders, by the XDG rules: the variable when it holds an absolute path, otherwise
// the usual folder under $HOME; empty when neither is known. No "/" at the end.
std::string userDataHome();    // $XDG_DATA_HOME, or ~/.local/share
std::string userConfigHome();  // $XDG_CONFIG_HOME, or ~/.config
std::string userStateHome();   // $XDG_STATE_HOME, or ~/.local/state
