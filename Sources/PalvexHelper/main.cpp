// PalvexHelper: the privileged daemon, or with "client" as its first argument its command line.
#include "HelperDaemon.h"

int main(int argc, char **argv)
{
    return runHelper(argc, argv);
}
