package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.junit.Test;

/**
 * The library's classes (the jar built from java/src) use nothing of
 * java.nio.file, which Android has only from API 26 on: below that, an app
 * would have to turn on core library desugaring for them.
 */
public class AndroidApiTest {
    private static final byte[] FORBIDDEN = "java/nio/file/".getBytes(StandardCharsets.US_ASCII);

    private static boolean contains(byte[] hay, byte[] needle) {
        outer:
        for (int i = 0; i + needle.length <= hay.length; i++) {
            for (int j = 0; j < needle.length; j++) {
                if (hay[i + j] != needle[j]) continue outer;
            }
            return true;
        }
        return false;
    }

    @Test
    public void noLibraryClassRefersToJavaNioFile() throws Exception {
        // Every class, method and field a class file uses is named in its
        // constant pool as plain text ("java/nio/file/Path",
        // "()Ljava/nio/file/Path;"), so an import, a fully qualified name and
        // a call of File.toPath all show there.
        File jar = new File(ReportQueue.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        List<String> checked = new ArrayList<>();
        List<String> using = new ArrayList<>();
        try (JarFile in = new JarFile(jar)) {
            for (JarEntry entry : Collections.list(in.entries())) {
                if (!entry.getName().endsWith(".class")) continue;
                checked.add(entry.getName());
                try (InputStream s = in.getInputStream(entry)) {
                    if (contains(s.readAllBytes(), FORBIDDEN)) using.add(entry.getName());
                }
            }
        }
        assertTrue(jar + " holds " + checked, checked.contains("com/zandrel/plorix/api/ReportQueue.class"));
        assertEquals("classes that use java.nio.file", Collections.emptyList(), using);
    }
}
