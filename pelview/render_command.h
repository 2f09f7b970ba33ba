// pelview render: a PNG file in OUTDIR for every picture of an archive.
#pragma once

#include "options.h"

void renderCommand(const Options &options);
