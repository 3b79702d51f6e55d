#!/usr/bin/env python3
"""How check_consumer_rules.py reads the natives' lookups from C++: the
class, name and signature of each, or a failure where it cannot tell."""
import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_consumer_rules as check  # noqa: E402

NATIVE = "JNIEXPORT void JNICALL Java_com_zandrel_plorix_api_Play_1Session_start(JNIEnv* env, jobject self) {\n"

# (unit, natives defined, classes found, members looked up)
READ = [
    (NATIVE + "}\n", {("com/zandrel/plorix/api/Play_Session", "start")}, set(), set()),
    (NATIVE + '  jclass c = env->FindClass("com/zandrel/a/B");\n'
              '  jmethodID m = env->GetMethodID(c, "run", "(I)V");\n}\n',
     {("com/zandrel/plorix/api/Play_Session", "start")}, {"com/zandrel/a/B"}, {("com/zandrel/a/B", "run", "(I)V")}),
    (NATIVE + '  jfieldID f = env->GetFieldID(env->GetObjectClass(self), "handle", "J");\n}\n',
     {("com/zandrel/plorix/api/Play_Session", "start")}, set(),
     {("com/zandrel/plorix/api/Play_Session", "handle", "J")}),
    ('static jclass g;\nvoid load(JNIEnv* env) {\n'
     '  g = static_cast<jclass>(env->NewGlobalRef(env->FindClass("com/zandrel/a/C")));\n'
     '  env->GetStaticMethodID(g, "make", "()Lcom/zandrel/a/C;");\n}\n',
     set(), {"com/zandrel/a/C"}, {("com/zandrel/a/C", "make", "()Lcom/zandrel/a/C;")}),
    ('static jclass k;\nvoid f(JNIEnv* env) {\n  env->GetStaticFieldID(env->FindClass("x/Y"), "Z", "I");\n'
     '  // env->GetFieldID(k, "commented", "I");\n}\n', set(), {"x/Y"}, {("x/Y", "Z", "I")}),
]

# Units the check cannot read: each fails it.
REFUSED = [
    'void f(JNIEnv* env, const char* n) { env->FindClass(n); }\n',
    NATIVE + '  const char* n = "handle";\n  env->GetFieldID(env->GetObjectClass(self), n, "J");\n}\n',
    'void f(JNIEnv* env, jclass c) { env->GetFieldID(c, "handle", "J"); }\n',
]


def lookups(unit):
    with tempfile.TemporaryDirectory() as d:
        pathlib.Path(d, "unit.cpp").write_text(unit, encoding="utf-8")
        return check.native_lookups(pathlib.Path(d))


class LookupTest(unittest.TestCase):
    def test_lookups_are_read_with_their_class(self):
        for unit, defined, classes, members in READ:
            with self.subTest(unit=unit):
                self.assertEqual(lookups(unit), (defined, classes, members))

    def test_a_lookup_it_cannot_read_fails(self):
        for unit in REFUSED:
            with self.subTest(unit=unit):
                with self.assertRaises(SystemExit):
                    lookups(unit)


if __name__ == "__main__":
    unittest.main()
