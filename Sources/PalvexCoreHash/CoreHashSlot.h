// The list of allowed core digests, written into the built daemon after the build by
// scripts/record-core-cdhash.sh: a 200-byte region that starts with a 19-byte marker, followed
// by 181 bytes of comma-separated digests, NUL-terminated or running to the end of the region.
#pragma once

extern "C" {
// Address of the list (just after the marker).
const char *palvex_core_cdhash_slot(void);
}

constexpr int kCoreHashListSize = 181;
