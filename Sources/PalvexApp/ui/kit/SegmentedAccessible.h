// What screen readers see of a GlassSegmented: a group of radio buttons, one per segment, each
// named by its title and checked when it holds the selection.
#pragma once

namespace SegmentedAccessible {
// Installs the accessibility factory once (GlassSegmented calls it when it is made).
void install();
} // namespace SegmentedAccessible
