// Giving resident pages back once they are no longer needed, without changing any content.
//
// FreeType maps whole font files; each glyph read faults in the 64 kB around it (the kernel's
// fault-around), so drawing a few hundred Han characters from a 19 MB Noto CJK collection leaves
// some 9 MB of it mapped, though the drawn glyphs sit in the glyph caches and the file is not
// read again. Those pages are the page cache's: dropping our mapping of them loses nothing, and
// a later read maps back what it touches.
#pragma once

#include <QString>

#include <cstddef>

namespace ResidentMemory {

// Whether `path` names a font file (by its extension). A mapped file replaced on disk shows as
// "… (deleted)" and is no font file here: its pages could not be read back from the same file.
bool isFontFile(const QString &path);
// The bytes of font files resident in this process's mappings.
std::size_t residentFontFileBytes();
// Drops this process's resident pages of its read-only mappings of font files (no mapping with a
// private copy of a page is touched). Returns the bytes that were resident in them.
std::size_t releaseFontFilePages();
// Returns the heap's free pages to the system.
void trimHeap();

} // namespace ResidentMemory
