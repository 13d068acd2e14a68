/*
 * Names the network or FUSE file system a path is on, from the type number statfs gives.
 * fileSystemType() asks the probe when one is set and statfsType() otherwise, and
 * networkFileSystemOf() turns the number into a name for the refusal. The probe is shared by the
 * whole process: set it while no other thread is asking.
 */
#include "shared_filesystem.h"

#include <sys/vfs.h>

#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

FileSystemProbe& probeInUse() {
  static FileSystemProbe probe;
  return probe;
}

std::optional<long long> statfsType(const std::string& path) {
  // A history file and its folder may not exist yet: the first folder that does tells where
  // they would be made.
  std::error_code error;
  // Made absolute so that a bare "h.sqlite" has parents to climb. The root is its own parent,
  // which is what ends the loop.
  fs::path existing = fs::absolute(path, error);
  while (!existing.empty() && !fs::exists(existing, error) && existing != existing.parent_path())
    existing = existing.parent_path();
  struct statfs status {};
  if (existing.empty() || ::statfs(existing.c_str(), &status) != 0)
    return std::nullopt;
  return static_cast<long long>(status.f_type);
}

}  // namespace

std::optional<long long> fileSystemType(const std::string& path) {
  return probeInUse() ? probeInUse()(path) : statfsType(path);
}

void setFileSystemProbe(FileSystemProbe probe) { probeInUse() = std::move(probe); }

std::string networkFileSystemOf(const std::string& path) {
  const std::optional<long long> type = fileSystemType(path);
  if (!type)
    return std::string();
  // The magic numbers of statfs(2) and linux/magic.h.
  switch (static_cast<unsigned long long>(*type) & 0xFFFFFFFFULL) {
    // The mask keeps the low 32 bits: where f_type is a signed 32-bit field, 0xFF534D42 arrives as
    // a negative long long and would match no case unmasked.
    case 0x6969: return "NFS";
    case 0x517B: return "SMB";
    case 0xFF534D42: return "SMB/CIFS";
    case 0xFE534D42: return "SMB2";
    case 0x65735546: return "FUSE";
    default: return std::string();
  }
}

std::string sharedFileSystemRefusal(const std::string& kind) {
  return "fichier SQLite sur un système de fichiers réseau (" + kind +
         ") : plusieurs programmes qui y écrivent l'abîmeraient. Utilisez un fichier local "
         "([historique] fichier) ou un serveur PostgreSQL ([historique] base=postgresql://utilisateur@serveur:5432/base)";
}
