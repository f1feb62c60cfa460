// The banner screen that a person sees who starts ZFX by hand.
#pragma once

#include "variants/build_variant.h"

// Draws the banner on the local console (never on standard output); without
// a console nothing is drawn. Returns 0.
int show_banner(const BuildVariant& variant);
