// pelview list: one line per record of an archive, a summary, and for a
// source the command that converts it.
#pragma once

#include "options.h"

void listCommand(const Options &options);
