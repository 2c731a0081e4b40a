#pragma once

#include <QMetaType>

// How the viewer ended: the cuts were committed, or why its script cannot be shown.
enum class ViewerEnd
{
    Committed,
    NoInput,
    LibraryNotLoaded, // the frame server library could not be loaded (its loader said why)
    LibraryUnusable,  // the library could not be loaded, without a reason
    NoEnvironment,    // the library lacks a function, or made no script environment
    NoVersion,
    ImportFailed,      // the script does not run
    NoClip,            // its value is no clip, or the clip cannot be taken
    NoVideo,           // the clip has no picture
    ConversionFailed,  // ConvertToRGB failed: the clip and the cut list are dropped
    InfoOverlayFailed, // FFInfo failed: the clip and the cut list are dropped
    ScriptUnreadable
};

Q_DECLARE_METATYPE(ViewerEnd)
