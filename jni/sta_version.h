// The library's version, MAJOR.MINOR.PATCH: the file VERSION at the top of
// the repository, which the build gives every unit as STA_VERSION. An app or
// a crash report reads it from the loaded library, the same text as the
// Java classes' com.zandrel.plorix.api.StaVersion.VERSION.
#ifndef STA_VERSION_H
#define STA_VERSION_H

#include "sta_export.h"

extern "C" {
// The version text, "1.0.0" for example; static, never null, never freed.
STA_EXPORT const char* sta_version();
}

#endif  // STA_VERSION_H
