#pragma once

#include <QByteArray>

// What slice headers and stream edits need of a sequence parameter set.
struct SequenceParameterSet
{
    int id = 0;
    int chromaArrayType = 1;
    bool separateColourPlane = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool frameMbsOnly = true;
    qint64 gapsAllowedBit = -1; // where gaps_in_frame_num_value_allowed_flag lies in the RBSP
    // Where vui_parameters_present_flag lies: the fields before it shape the decoded pictures, the
    // video usability information after it (timing, display, buffering) does not.
    qint64 vuiBit = -1;

    // rbsp: the NAL unit with its header, emulation prevention removed. False when it cannot be read.
    static bool parse(const QByteArray &rbsp, SequenceParameterSet *sps);
};
