/*
 * Registers the viewer's compiled resources once per process.
 */
#include "viewer/viewer_resources.h"

#include <QtGlobal>

static void registerResources()
{
    Q_INIT_RESOURCE(resources);
}

void initViewerResources()
{
    // The static local's initializer runs only on the first call, even with concurrent first
    // calls, as C++ guarantees for static locals.
    static const bool registered = [] {
        registerResources();
        return true;
    }();
    Q_UNUSED(registered)
}
