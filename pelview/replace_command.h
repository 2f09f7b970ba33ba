// pelview replace: the archive written afresh with edited pictures put back
// (the policy; replace.cpp puts the pictures into the archive's bytes).
#pragma once

#include "options.h"

void replaceCommand(const Options &options);
