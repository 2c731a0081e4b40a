#pragma once

// One key-frame group (or group span) of a kept range and the frames kept inside it.
struct CutRecord
{
    int groupStart = 0; // first frame of the group
    int groupEnd = 0;   // first frame after it (next key frame or the frame count)
    int cutStart = 0;   // first kept frame inside the span
    int cutEnd = 0;     // end of the kept frames inside the span
};
