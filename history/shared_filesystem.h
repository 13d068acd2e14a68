#pragma once

#include <functional>
#include <optional>
#include <string>

// SQLite's locks and write-ahead logging need a local file system: on a network share (NFS,
// SMB/CIFS) or a FUSE-based one (sshfs, a mounted cloud folder) two writers corrupt the file or
// fail. The kind of file system a history file would be on is read with statfs.

// The file-system type (statfs's f_type) of a path, or of its nearest folder that exists; nothing
// when it cannot be read.
using FileSystemProbe = std::function<std::optional<long long>(const std::string& path)>;
std::optional<long long> fileSystemType(const std::string& path);

// Replaces statfs, for a test that cannot mount a share; an empty probe restores it.
void setFileSystemProbe(FileSystemProbe probe);

// "NFS", "SMB/CIFS", "SMB2", "FUSE" when the path is on such a file system; empty when it is local
// or cannot be told.
std::string networkFileSystemOf(const std::string& path);

// What the user is told when an SQLite history is on such a file system (UTF-8).
std::string sharedFileSystemRefusal(const std::string& kind);
