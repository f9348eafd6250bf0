// files.h - what the run-time library's file streams lack: unique names and replacing a file.
//
//   const winlib::ByteString temporary = winlib::CreateTemporaryFile("C:\\Out\\");
//   ... write it whole with fopen/fwrite/fclose ...
//   if (!winlib::MoveFileReplacing(temporary, "C:\\Out\\a.bmp")) ...
#pragma once

#include "winlib/strings.h"

namespace winlib {

// Creates a new, empty file of a unique name in `folder` (a path that ends in a separator) and
// returns its path; empty when no file can be created there.
ByteString CreateTemporaryFile(const ByteString& folder);

// Gives the file `from` the name `to`, replacing a file of that name. False when it could not,
// for instance when `to` is a folder, read-only or held open by another program.
bool MoveFileReplacing(const ByteString& from, const ByteString& to);

}  // namespace winlib
