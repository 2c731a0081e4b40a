#pragma once

#include <QString>

class MessageSink;
struct Analysis;
struct CutJobSettings;

// Before any work, for an output of the MP4 family: what its tracks become there. A track MP4 cannot
// hold refuses the job (the text names it and suggests .mkv) unless the settings leave out what
// cannot be carried: it is then taken out of the analysis's source, listed as dropped, and warned
// of. Converted tracks get their warning. Returns the refusal, or empty.
QString decideMp4OutputTracks(Analysis &analysis, const CutJobSettings &settings, MessageSink &sink);
