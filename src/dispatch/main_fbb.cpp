#include "dispatch/dispatch.h"

int main(int argc, char** argv) { return zfx_main(kFbbVariant, argc, argv); }
