#include "roi_folder.h"

#include "roi_files.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool isFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

std::string withSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder;
}

}  // namespace

std::string userRoiFolder() {
  // The XDG rules: a relative XDG_DATA_HOME is ignored, as if it were unset.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (dataHome && fs::path(dataHome).is_absolute())
    base = dataHome;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = fs::path(home) / ".local" / "share";
  else
    return std::string();
  return withSlash((base / "falvane" / "ROIs").lexically_normal().string());
}

std::string installedRoiFolder() {
  // The program's own file, not its name on the command line: started from a menu, a link or
  // another folder, it still finds the prefix it was installed in.
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error)
    return std::string();
  const fs::path prefix = program.parent_path().parent_path();
  return withSlash((prefix / "share" / "falvane" / "ROIs").lexically_normal().string());
}

std::string findRoiFolder() {
  if (isFolder(kRoiFolder))
    return kRoiFolder;
  const std::string user = userRoiFolder();
  if (isFolder(user))
    return user;
  return installedRoiFolder();
}

std::string shownRoiFolder(const std::string& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), error);
  return withSlash((error ? fs::path(folder) : absolute).lexically_normal().string());
}
