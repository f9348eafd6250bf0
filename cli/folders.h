// folders.h - what paths name, and the folders rbm2bmp lists and makes.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace rbm2bmp {

using platform::FolderEntry;
using platform::PathKind;

// True when something is at `path`; a link counts as there even when it leads nowhere.
bool PathExists(const std::string& path);
// True when both paths name one existing file, however they are spelt.
bool AreSameFile(const std::string& a, const std::string& b);
// What `path` names, following symbolic links.
PathKind KindOfPath(const std::string& path);
// The same text for every spelling of one existing folder ("" is the current one); for one that
// is not there, its spelling.
std::string FolderKey(const std::string& path);

// Makes the folder `path` and the missing folders above it; throws FileError when it cannot.
void MakeFolders(const std::string& path);

// The entries of the folder `path` but "." and "..", in byte order of their names; throws
// FileError when it cannot be read or entered.
std::vector<FolderEntry> ListFolder(const std::string& path);

}  // namespace rbm2bmp
