#pragma once

// Registers the viewer's icons; they live in a static library, whose resources are only linked
// in when asked for. Safe to call more than once.
void initViewerResources();
