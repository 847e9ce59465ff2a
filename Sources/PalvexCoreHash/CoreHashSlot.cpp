#include "CoreHashSlot.h"

extern "C" {

// Writable and initialised, so it lands in .data where the post-build step finds the marker
// exactly once. Nothing else may spell the marker out, or the step refuses the binary.
__attribute__((used)) char palvex_core_cdhash_region[200] = "PALVEX-CORE-CDHASH:";

const char *palvex_core_cdhash_slot(void)
{
    return palvex_core_cdhash_region + 19;
}
}
