// json.h - the --json report of one file: a JSON object on one line.
#pragma once

#include <string>

#include "convert.h"

namespace rbm2bmp {

// {"source":..., "output":..., "status":"converted", "reason":null, "width":2, "height":2,
//  "bytes":70} with no line break. Status is converted, skipped (-n), planned (a dry run) or
// failed; reason says why a file failed or was skipped; width and height are null when the header
// was not read. Names are the system's bytes: valid UTF-8 goes as it is (on Windows the code page
// is turned into UTF-8 first), and every other byte XX as the lone surrogate \udcXX, which
// Python's surrogateescape turns back into that byte.
std::string JsonLine(const FileReport& report);

}  // namespace rbm2bmp
