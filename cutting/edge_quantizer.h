#pragma once

// The constant quantizer of a re-encoded edge, on the slices' scale, from what the source spends on
// the group behind it. sourceQp: the source's picture quantizer on the P scale (-1 unknown);
// bitsPerSample: its bits per luma sample over the group (0 unknown). -1 when sourceQp is unknown.
int edgeQuantizer(double sourceQp, double bitsPerSample);
