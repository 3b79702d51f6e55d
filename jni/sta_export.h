// Marks what the shared library exports: the natives, the record and the
// push client's interface (jni/exports.map lists them). The build hides
// every other symbol. The library's own calls of an exported function are
// bound to its own definition when it is linked (-Bsymbolic-functions):
// another library's or the app's function of the same name never takes its
// place. Its exported data is one object, reached through the GOT: a
// program that links against the library itself and copies one of its
// globals into its own data (a copy relocation) reads the copy the library
// writes; a program that defines a global of the same name replaces it.
#ifndef STA_EXPORT_H
#define STA_EXPORT_H

#define STA_EXPORT __attribute__((visibility("default")))

#endif  // STA_EXPORT_H
