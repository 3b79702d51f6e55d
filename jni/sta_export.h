// Marks what the shared library exports: the natives, the record and the
// push client's interface (jni/exports.map lists them). The build hides
// every other symbol.
#ifndef STA_EXPORT_H
#define STA_EXPORT_H

#define STA_EXPORT __attribute__((visibility("default")))

#endif  // STA_EXPORT_H
