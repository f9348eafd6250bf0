// batch.h - converting every file of the command line, several at once.
#pragma once

#include "options.h"

namespace rbm2bmp {

// Converts options.files with options.jobs files at a time and reports on standard error in the
// order of the command line, whatever order the files finish in. Returns the exit status: 0 when
// every file was converted or kept by -n, 1 when any failed.
int RunBatch(const Options& options);

}  // namespace rbm2bmp
