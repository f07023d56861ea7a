/* A shared object in a bundle that lacks fillModletInfo: not a module plug-in. */
#include "factory/sdk/ModletSDK.h"

MODLET_PLUG_EXPORT uint64_t getNumModlets(void) { return 1; }
