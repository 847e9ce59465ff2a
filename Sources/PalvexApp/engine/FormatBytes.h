// Byte counts as the pages show them: kilobytes at least, terabytes at most.
#pragma once

#include <QString>

// "0 KB", "0.5 KB", "10 KB", "1.0 MB", "1024 TB": one decimal below 10, none from 10 on or for 0;
// negative, infinite and not-a-number counts show as 0. The decimal point is always ".".
QString formatBytes(double bytes);
