/*
 * Finds the user's base folders from the environment at each call, by one shared rule: an absolute
 * XDG variable first, then a folder under HOME.
 */
#include "user_folders.h"

#include <cstdlib>
#include <filesystem>

namespace {

std::string xdgFolder(const char* variable, const char* underHome) {
  namespace fs = std::filesystem;
  // A relative value is ignored, as if it were unset.
  if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute())
    return fs::path(value).lexically_normal().string();
  // An empty HOME counts as unset; joined as it is, it would give a relative folder.
  if (const char* home = std::getenv("HOME"); home && *home)
    return (fs::path(home) / underHome).lexically_normal().string();
  return std::string();
}

}  // namespace

std::string userDataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string userConfigHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string userStateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }
