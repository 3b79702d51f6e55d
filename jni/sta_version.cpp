#include "sta_version.h"

#ifndef STA_VERSION
#error "STA_VERSION is given by the build, from the file VERSION"
#endif

const char* sta_version() { return STA_VERSION; }
