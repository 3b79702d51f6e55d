#!/usr/bin/env python3
"""Compiles every Java and Kotlin block of a page (README.md, docs/reference.md) against the built classes.

    check_readme_java.py PAGE JAVAC KOTLINC CLASSPATH WORKDIR

A page whose examples do not compile teaches the wrong API, so every Java
or Kotlin block is compiled, however it is fenced (```java, ```Java,
``` java, ```java title=x, ~~~java, ````kotlin, ```kt, indented in a list
item); the run fails on any error or warning, when the page has no Java
block at all, and on a fenced block whose language it does not know or
that names none (plain text is ```text). How a Java block is wrapped:

- By default a block is a class body (fields and methods, as the quick
  start is): it becomes the body of `final class ReadmeBlockN extends
  ReadmeApp`.
- A block whose fence is preceded by the line
  `<!-- readme-java: statements -->` is statements: the body of
  `void run() throws Exception` in such a class.

A Kotlin block is a file of top-level declarations, after the Kotlin
imports below; `handle(body: ByteArray, length: Int)` is there for it.

Every block sees the imports below. ReadmeApp gives what an app brings of
its own: `handle(byte[] body, int length)`, what it does with a push
answer. Android's Context and Log are stand-ins with the platform's
signatures, as no Android SDK is installed here.
"""
import pathlib
import re
import subprocess
import sys

IMPORTS = """\
import android.content.Context;
import android.util.Log;
import com.zandrel.plorix.api.*;
import com.zandrel.plorixcore.pushmessage.*;
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.*;
import javax.net.ssl.*;
"""

STAND_INS = {
    "android/content/Context.java": """\
package android.content;

public abstract class Context {
    public abstract java.io.File getFilesDir();
}
""",
    "android/util/Log.java": """\
package android.util;

public final class Log {
    private Log() {}
    public static int e(String tag, String msg) { return 0; }
    public static int e(String tag, String msg, Throwable tr) { return 0; }
    public static int w(String tag, String msg) { return 0; }
    public static int w(String tag, String msg, Throwable tr) { return 0; }
    public static int i(String tag, String msg) { return 0; }
}
""",
    "ReadmeApp.java": """\
abstract class ReadmeApp {
    abstract void handle(byte[] body, int length);
}
""",
}

KOTLIN_IMPORTS = """\
import android.content.Context
import android.util.Log
import com.zandrel.plorix.api.*
import com.zandrel.plorixcore.pushmessage.*
import java.io.*
import java.util.concurrent.*
import javax.net.ssl.*
"""

KOTLIN_APP = """\
@Suppress("UNUSED_PARAMETER")
fun handle(body: ByteArray, length: Int) {}
"""

MARKER = re.compile(r"<!-- readme-java: (\S+) -->")
KINDS = ("members", "statements")

# A fence as CommonMark reads one: up to three spaces (more inside a list
# item), three or more backticks or tildes, then the info string, whose
# first word names the language.
FENCE = re.compile(r"(?P<indent>\s*)(?P<fence>`{3,}|~{3,})(?P<info>.*)")
# Every name a page may give its blocks, lower-cased: the compiled ones,
# and the ones read as they are. A block with another name, or with none,
# is one the check cannot place, and fails it: a Java block with a typo in
# its name would otherwise pass unread.
COMPILED = {"java": "java", "kotlin": "kotlin", "kt": "kotlin"}
NOT_COMPILED = {"text", "sh", "shell", "console", "groovy", "kts", "properties", "json", "xml", "http", "c", "cpp", "ini"}


def language(info, line):
    """The language a fence's info string names: java, kotlin or None (a block read as it is)."""
    words = info.replace("{", " ").replace("}", " ").split()
    name = words[0].lstrip(".").split(",")[0].lower() if words else ""
    if name in COMPILED:
        return COMPILED[name]
    if name in NOT_COMPILED:
        return None
    if not name:
        sys.exit(f"line {line}: a code block without a language: name it (```text for plain text)")
    sys.exit(f"line {line}: a code block in '{name}', which the check does not know "
             f"(compiled: {', '.join(sorted(COMPILED))}; read as they are: {', '.join(sorted(NOT_COMPILED))})")


def dedent(line, indent):
    """The line without up to indent leading spaces."""
    return line[min(indent, len(line) - len(line.lstrip(" "))):]


def fenced(lines):
    """(first line number, language, kind, code) of every fenced block; language None for one not compiled."""
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.fullmatch(lines[i])
        if not m or (m["fence"][0] == "`" and "`" in m["info"]):
            i += 1
            continue
        lang = language(m["info"], i + 1)
        kind = "members"
        marker = MARKER.fullmatch(lines[i - 1].strip()) if i > 0 else None
        if marker:
            kind = marker.group(1)
            if kind not in KINDS:
                sys.exit(f"line {i}: unknown marker '{kind}' (one of {', '.join(KINDS)})")
        # The block ends at a fence of the same character, at least as long,
        # with nothing after it; its lines lose the opening fence's indent.
        close = re.compile(re.escape(m["fence"][0]) + "{" + str(len(m["fence"])) + r",}\s*")
        indent = len(m["indent"])
        start = i + 1
        i += 1
        while i < len(lines) and not close.fullmatch(lines[i].strip()):
            i += 1
        if i == len(lines):
            sys.exit(f"line {start}: the code block is not closed")
        code = [dedent(l, indent) for l in lines[start:i]]
        found.append((start + 1, lang, kind, "\n".join(code)))
        i += 1
    return found


def blocks(lines, lang):
    """(first line number, kind, code) of each block in lang (java or kotlin)."""
    return [(line, kind, code) for line, l, kind, code in fenced(lines) if l == lang]


def wrap(name, kind, code):
    """The source, and the line of the source where the block's first line is."""
    head = f"{IMPORTS}\nfinal class {name} extends ReadmeApp {{\n"
    if kind == "statements":
        head += "void run() throws Exception {\n"
        code += "\n}"
    source = f"{head}{code}\n\n@Override void handle(byte[] body, int length) {{}}\n}}\n"
    return source, head.count("\n") + 1


def main():
    readme, javac, kotlinc, classpath, work = sys.argv[1:6]
    work = pathlib.Path(work)
    lines = pathlib.Path(readme).read_text(encoding="utf-8").splitlines()
    found = blocks(lines, "java")
    if not found:
        sys.exit(f"{readme}: no ```java block")
    sources = []
    for rel, text in STAND_INS.items():
        path = work / "stand-ins" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        sources.append(path)
    for n, (line, kind, code) in enumerate(found, 1):
        name = f"ReadmeBlock{n}"
        path = work / f"{name}.java"
        source, first = wrap(name, kind, code)
        path.write_text(source, encoding="utf-8")
        sources.append(path)
        print(f"{path.name}: line {first} is {readme} line {line} ({kind})")
    classes = work / "classes"
    classes.mkdir(exist_ok=True)
    run = subprocess.run([javac, "-Xlint:all", "-Werror", "-encoding", "UTF-8", "-d", str(classes),
                          "-cp", classpath, *map(str, sources)])
    if run.returncode != 0:
        sys.exit(f"{len(found)} block(s) of {readme}: javac failed")
    print(f"{len(found)} block(s) of {readme} compiled")

    kotlin = blocks(lines, "kotlin")
    if not kotlin:
        return
    app = work / "ReadmeApp.kt"
    app.write_text(KOTLIN_APP, encoding="utf-8")
    sources = [app]
    for n, (line, _, code) in enumerate(kotlin, 1):
        path = work / f"ReadmeKotlin{n}.kt"
        path.write_text(f"{KOTLIN_IMPORTS}\n{code}\n", encoding="utf-8")
        sources.append(path)
        print(f"{path.name}: line {KOTLIN_IMPORTS.count(chr(10)) + 2} is {readme} line {line}")
    run = subprocess.run([kotlinc, "-Werror", "-d", str(work / "kotlin"),
                          "-cp", f"{classpath}:{classes}", *map(str, sources)])
    if run.returncode != 0:
        sys.exit(f"{len(kotlin)} Kotlin block(s) of {readme}: kotlinc failed")
    print(f"{len(kotlin)} Kotlin block(s) of {readme} compiled")


if __name__ == "__main__":
    main()
