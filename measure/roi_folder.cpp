#include "roi_folder.h"

#include "roi_files.h"
#include "user_folders.h"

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
  const std::string dataHome = userDataHome();
  if (dataHome.empty())
    return std::string();
  return withSlash((fs::path(dataHome) / "falvane" / "ROIs").string());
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
