// Marks what the shared library exports: the natives, the record and the
// push client's interface (jni/exports.map lists them). The build hides
// every other symbol. The library's own uses of an exported name are bound
// to its own definition when it is linked (-Bsymbolic): another library's
// or the app's symbol of the same name never takes its place, and a
// program that links against the library itself and copies one of its
// globals into its own data sees a copy that the library does not write.
#ifndef STA_EXPORT_H
#define STA_EXPORT_H

#define STA_EXPORT __attribute__((visibility("default")))

#endif  // STA_EXPORT_H
