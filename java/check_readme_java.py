#!/usr/bin/env python3
"""Compiles every ```java and ```kotlin block of README.md against the built classes.

    check_readme_java.py README JAVAC KOTLINC CLASSPATH WORKDIR

A page whose examples do not compile teaches the wrong API, so every block
opened with ```java or ```kotlin is compiled; the run fails on any error or
warning and when the page has no Java block at all. How a Java block is
wrapped:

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


def blocks(lines, language):
    """(first line number, kind, code) of each ```java or ```kotlin block."""
    found = []
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```" + language:
            kind = "members"
            m = MARKER.fullmatch(lines[i - 1].strip()) if i > 0 else None
            if m:
                kind = m.group(1)
                if kind not in KINDS:
                    sys.exit(f"README line {i}: unknown marker '{kind}' (one of {', '.join(KINDS)})")
            start = i + 1
            i += 1
            while i < len(lines) and lines[i].strip() != "```":
                i += 1
            if i == len(lines):
                sys.exit(f"README line {start}: the {language} block is not closed")
            found.append((start + 1, kind, "\n".join(lines[start:i])))
        i += 1
    return found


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
        print(f"{path.name}: line {first} is README.md line {line} ({kind})")
    classes = work / "classes"
    classes.mkdir(exist_ok=True)
    run = subprocess.run([javac, "-Xlint:all", "-Werror", "-encoding", "UTF-8", "-d", str(classes),
                          "-cp", classpath, *map(str, sources)])
    if run.returncode != 0:
        sys.exit(f"{len(found)} README block(s): javac failed")
    print(f"{len(found)} README block(s) compiled")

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
        print(f"{path.name}: line {KOTLIN_IMPORTS.count(chr(10)) + 2} is README.md line {line}")
    run = subprocess.run([kotlinc, "-Werror", "-d", str(work / "kotlin"),
                          "-cp", f"{classpath}:{classes}", *map(str, sources)])
    if run.returncode != 0:
        sys.exit(f"{len(kotlin)} README Kotlin block(s): kotlinc failed")
    print(f"{len(kotlin)} README Kotlin block(s) compiled")


if __name__ == "__main__":
    main()
