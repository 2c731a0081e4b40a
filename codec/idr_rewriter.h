#pragma once

#include <QString>

// Turns the first picture of a raw H.264 (Annex B) piece, an I picture that is not an IDR picture
// (an open-GOP key frame), into an IDR picture, so that the piece starts a coded video sequence of
// its own wherever it is joined: a decoder that continued the previous piece's sequence would
// order its pictures against the earlier ones and drop some. Only slice headers change: the key
// frame gets frame_num 0 and picture order count 0, the pictures after it up to the next IDR picture
// get their frame_num and picture order count shifted to match (closing the gap that dropped leading
// pictures left), and the references they name by number are renamed; memory management operations
// that name pictures the piece no longer holds are left out. Slice data is copied bit for bit.
class IdrRewriter
{
public:
    enum class Outcome
    {
        Rewritten,
        AlreadyIdr,  // nothing to do
        Unsupported, // left as it was; reason says why
        Failed       // the file could not be read or written; reason says why
    };

    // Rewrites path in place. pictures: how many pictures got new slice headers.
    static Outcome process(const QString &path, int *pictures, QString *reason);
};
