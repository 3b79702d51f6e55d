#!/usr/bin/env python3
"""Shrinks and obfuscates the library's classes as an app's release build
does, under the module's consumer rules, and checks that what the native
code reaches by name is still there under that name.

    check_consumer_rules.py SRC JNI RULES JAVAC JAVAP PROGUARD WORKDIR

The Java runtime binds each native method to its C function by class and
method name, and a member the natives look up (FindClass, GetMethodID,
GetFieldID, their static forms) is found by class, name and signature: a
release build that renames or drops one fails only on the device, at the
first call. So the classes under SRC, compiled for Java 11 (ProGuard 6.2
reads class files up to Java 13), go through ProGuard with an app class
that uses every public class, member and constructor; the app's own rule
keeps only its main method, everything else is left to RULES. Afterwards
these must be in the output under their names and descriptors:

- every native method the classes declare, and every native the
  libraries's units define (Java_... functions; one without a declaration
  fails the check);
- every class that the units find by name, and every member that they look
  up, by class, name and signature (those of the Java runtime are not the
  app's to shrink and are left out).

A lookup whose class, name or signature the check cannot read from the
source (a name in a variable, a class from an expression it does not know)
fails it: write the names as literals.
"""
import pathlib
import re
import subprocess
import sys
import zipfile

APP = "ConsumerRulesApp"
# Classes an app's build never shrinks: the runtime's own.
RUNTIME = ("java/", "javax/", "android/", "dalvik/")
LOOKUP = re.compile(r"\b(?:FindClass|Get(?:Static)?(?:Method|Field)ID)\s*\(")
FIND_CLASS = re.compile(r"FindClass\s*\(\s*\"([^\"]+)\"\s*\)")
# A variable given a found class in the same statement (also through NewGlobalRef or a cast).
ASSIGNED_CLASS = re.compile(r"(\w+)\s*=[^;=]*?FindClass\s*\(\s*\"([^\"]+)\"\s*\)")
MEMBER = re.compile(r"Get(Static)?(Method|Field)ID\s*\(\s*(?:\w+\s*,\s*)??([^,()]+(?:\([^()]*\))?)\s*,\s*\"([^\"]+)\"\s*,\s*\"([^\"]+)\"\s*\)")
NATIVE_FUNCTION = re.compile(r"\bJava_(\w+?)\s*\(")
PRIMITIVE_ARGS = {"boolean": "false", "byte": "(byte) 0", "char": "(char) 0", "short": "(short) 0",
                  "int": "0", "long": "0L", "float": "0f", "double": "0d"}


def fail(message):
    sys.exit(f"check_consumer_rules: {message}")


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        fail(f"{command[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def class_names(root):
    """The binary names (a/b/C$D) of the class files under a directory or in a jar."""
    if root.is_dir():
        names = [str(p.relative_to(root)) for p in root.rglob("*.class")]
    else:
        names = [n for n in zipfile.ZipFile(root).namelist() if n.endswith(".class")]
    return sorted(n[:-len(".class")] for n in names)


def members(javap, classpath, names):
    """{class: {(name, descriptor, modifiers)}} of every member, private ones too (javap -p -s)."""
    out = run([javap, "-p", "-s", "-cp", str(classpath), *[n.replace("/", ".") for n in names]])
    found, cls, pending = {}, None, None
    for line in out.splitlines():
        head = re.match(r"(?:\S+ )*(?:class|interface|enum) ([\w.$]+)", line)
        if head and not line.startswith(" "):
            cls = head.group(1).replace(".", "/")
            found[cls] = set()
        elif line.strip().startswith("descriptor:") and pending:
            name, modifiers = pending
            found[cls].add((name, line.split(":", 1)[1].strip(), modifiers))
            pending = None
        elif line.startswith("  ") and line.rstrip().endswith(";"):
            decl = line.strip().split(" throws ")[0].rstrip(";")
            before = decl.split("(")[0].split()
            name = before[-1]
            if "(" in decl and name.replace("$", ".").replace("/", ".") == cls.replace("/", "."):
                name = "<init>"
            pending = (name, frozenset(before[:-1]))
    return found


def source_type(t):
    """A javap type as Java source names it: erased (a cast to it needs no type variable in scope), nested
    classes with a point, varargs as an array."""
    while "<" in t:
        t = re.sub(r"<[^<>]*>", "", t)
    return t.replace("$", ".").replace("...", "[]")


def split_args(args):
    parts, depth, cur = [], 0, ""
    for ch in args:
        depth += ch == "<"
        depth -= ch == ">"
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    return [p for p in parts + [cur.strip()] if p]


def argument(t):
    """A value for a parameter of javap type t: zero, or null cast to the type (a type variable, which javap
    names without a package, erased to Object)."""
    if t in PRIMITIVE_ARGS:
        return PRIMITIVE_ARGS[t]
    t = source_type(t)
    base = t.split("[")[0]
    if base not in PRIMITIVE_ARGS and "." not in base:
        t = "java.lang.Object" + t[len(base):]
    return f"({t}) null"


def app_source(javap, classes):
    """An app's class that names every public class and uses each of its public members."""
    body = []
    public = set()
    for name in class_names(classes):
        out = run([javap, "-public", "-cp", str(classes), name.replace("/", ".")])
        lines = [l for l in out.splitlines() if l and not l.startswith("Compiled from")]
        header = lines[0]
        outer = name.rsplit("$", 1)[0] if "$" in name else None
        if not header.startswith("public ") or (outer and outer not in public):
            continue
        public.add(name)
        cls = source_type(name.replace("/", "."))
        # No constructor call for an interface or an abstract class; their members are still used, on a
        # null receiver.
        abstract = any(f" {w} " in f" {header}" for w in ("interface", "abstract"))
        body.append(f"        {{ {cls} o = null;")
        for line in lines[1:]:
            decl = line.strip()
            if not decl.endswith(";"):
                continue
            decl = decl.split(" throws ")[0].rstrip(";")
            static = " static " in f" {decl}"
            target = cls if static else "o"
            if "(" not in decl:
                body.append(f"          System.out.println({target}.{decl.split()[-1]});")
                continue
            head, args = decl.split("(", 1)
            params = split_args(args.rstrip(")"))
            call = ", ".join(argument(a) for a in params)
            member = head.split()[-1]
            if source_type(member) == cls:
                # An inner class's constructor takes its outer object first, which source does not write.
                inner = outer is not None and params[:1] == [outer.replace("/", ".")]
                if not abstract and not inner:
                    body.append(f"          new {cls}({call});")
            else:
                body.append(f"          {target}.{member}({call});")
        body.append("        }")
    if not public:
        fail(f"{classes}: no public class")
    return ("public final class %s {\n    public static void main(String[] args) throws Throwable {\n%s\n    }\n}\n"
            % (APP, "\n".join(body)))


def jni_name(mangled):
    """(class, method) of a native's C name without Java_ (JNI's mangling: _1 _, _2 ;, _3 [, _0xxxx)."""
    mangled = mangled.split("__")[0]   # an overloaded native's argument part
    out, i = "", 0
    while i < len(mangled):
        ch = mangled[i]
        if ch == "_" and mangled[i + 1:i + 2] in ("1", "2", "3"):
            out += {"1": "_", "2": ";", "3": "["}[mangled[i + 1]]
            i += 2
        elif ch == "_" and mangled[i + 1:i + 2] == "0":
            out += chr(int(mangled[i + 2:i + 6], 16))
            i += 6
        else:
            out += "/" if ch == "_" else ch
            i += 1
    cls, _, method = out.rpartition("/")
    return cls, method


def strip_comments(text):
    return re.sub(r"//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)


def native_lookups(jni):
    """(natives the units define, classes they find, members they look up) as (class, name, descriptor)."""
    defined, classes, looked_up = set(), set(), set()
    for unit in sorted(jni.glob("*.cpp")) + sorted(jni.glob("*.h")):
        text = strip_comments(unit.read_text(encoding="utf-8"))
        functions = [(m.start(), m.group(1)) for m in NATIVE_FUNCTION.finditer(text)]
        defined.update(jni_name(name) for _, name in functions)
        variables = {m.group(1): m.group(2) for m in ASSIGNED_CLASS.finditer(text)}
        for m in LOOKUP.finditer(text):
            where = f"{unit.name}:{text.count(chr(10), 0, m.start()) + 1}"
            rest = text[m.start():]
            if rest.startswith("FindClass"):
                found = FIND_CLASS.match(rest)
                if not found:
                    fail(f"{where}: a FindClass whose class is no literal")
                classes.add(found.group(1))
                continue
            found = MEMBER.match(rest)
            if not found:
                fail(f"{where}: a lookup whose class, name or signature the check cannot read")
            expr = found.group(3).strip()
            inline = FIND_CLASS.search(expr)
            enclosing = [name for start, name in functions if start < m.start()]
            if inline:
                cls = inline.group(1)
            elif expr in variables:
                cls = variables[expr]
            elif enclosing:
                # The class argument of a native, or its object's class.
                cls = jni_name(enclosing[-1])[0]
            else:
                fail(f"{where}: a lookup on '{expr}', a class the check cannot place")
            looked_up.add((cls, found.group(4), found.group(5)))
    return defined, classes, looked_up


def main():
    src, jni, rules, javac, javap, proguard, work = sys.argv[1:8]
    src, jni, rules, work = map(pathlib.Path, (src, jni, rules, work))
    classes, app, out = work / "classes", work / "app", work / "shrunk.jar"
    for d in (classes, app):
        d.mkdir(parents=True, exist_ok=True)
        for old in d.rglob("*.class"):
            old.unlink()
    out.unlink(missing_ok=True)
    run([javac, "--release", "11", "-nowarn", "-encoding", "UTF-8", "-d", str(classes),
         *map(str, sorted(src.rglob("*.java")))])
    (work / f"{APP}.java").write_text(app_source(javap, classes), encoding="utf-8")
    run([javac, "--release", "11", "-nowarn", "-cp", str(classes), "-d", str(app), str(work / f"{APP}.java")])

    # As an app's release build: shrink, optimise and obfuscate; the app
    # keeps its entry point, the library's rules the rest. No library jars:
    # the runtime's classes are only referred to.
    config = work / "app.pro"
    config.write_text(f"""\
-injars {classes}
-injars {app}
-outjars {out}
-ignorewarnings
-dontpreverify
-dontnote
-printmapping {work / "mapping.txt"}
-keep public class {APP} {{ public static void main(java.lang.String[]); }}
-include {rules.resolve()}
""", encoding="utf-8")
    run([proguard, f"@{config}"])

    before = members(javap, classes, class_names(classes))
    after = members(javap, out, class_names(out))
    declared = {(c, n, d) for c, ms in before.items() for n, d, mods in ms if "native" in mods}
    defined, found, looked_up = native_lookups(jni)
    missing = []
    for cls, name in sorted(defined - {(c, n) for c, n, _ in declared}):
        missing.append(f"{cls}.{name}: a native the units define that no class declares")
    for cls, name, desc in sorted(declared | looked_up):
        if cls.startswith(RUNTIME):
            continue
        if cls not in after:
            missing.append(f"{cls}: gone or renamed (needed for {name})")
        elif not any(n == name and d == desc for n, d, _ in after[cls]):
            missing.append(f"{cls}.{name} {desc}: gone or renamed")
    for cls in sorted(found):
        if not cls.startswith(RUNTIME) and cls not in after:
            missing.append(f"{cls}: found by name, gone or renamed")
    print(f"{len(declared)} natives declared, {len(defined)} defined, {len(found)} classes and "
          f"{len(looked_up)} members looked up by name")
    if missing:
        fail(f"not kept by {rules.name} (see {work / 'mapping.txt'}):\n  " + "\n  ".join(missing))
    print(f"all kept by {rules.name}")


if __name__ == "__main__":
    main()
