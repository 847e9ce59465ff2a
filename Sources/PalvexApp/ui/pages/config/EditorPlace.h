// Where the profile text editor stands: the caret with the other end of its selection (document
// positions) and the scroll position, so a page built again shows the text where it was left.
#pragma once

struct EditorPlace {
    int anchor = 0;
    int position = 0;
    int vertical = 0;
    int horizontal = 0;
    bool operator==(const EditorPlace &) const = default;
};
