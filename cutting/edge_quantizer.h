#pragma once

// The constant quantizer of a re-encoded edge, on the slices' scale, from what the source spends on
// the group behind it. sourceQp: the source's picture quantizer on the P scale (-1 unknown);
// bitsPerSample: its bits per luma sample over the group (0 unknown). -1 when sourceQp is unknown.
int edgeQuantizer(double sourceQp, double bitsPerSample);

// Whether the source is coded losslessly where an edge replaces it, so that the edge must be too:
// its sequence parameter set allows lossless macroblocks (transformBypass) and every slice sits at
// the lowest quantizer (highestSliceQp, on the slices' scale, down to -6 per bit above 8), where
// they are lossless. Such copies decode right after an edge only under the same parameter sets,
// which x264 writes for a lossless encode (High 4:4:4 Predictive) with the source's settings.
bool losslessEdge(bool transformBypass, int highestSliceQp, int bitDepth);
