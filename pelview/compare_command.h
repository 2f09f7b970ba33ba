// pelview compare: the pairs of a source and a target archive in OUTDIR, the
// change report, the review page, and the proof of which pictures are
// pelmor's conversion of the source.
#pragma once

#include "options.h"

void compareCommand(const Options &options);
