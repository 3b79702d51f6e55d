package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.DataInputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.junit.Test;

/**
 * The library's classes (the jar built from java/src) use only what
 * Android's public API has at level 21, the module's minSdk: nothing of
 * java.nio.file, which Android has only from API 26 on (below that, an app
 * would have to turn on core library desugaring for them), and no class,
 * method or field of the platform that is not on {@link #API} with a level
 * of 21 or below.
 */
public class AndroidApiTest {
    private static final byte[] FORBIDDEN = "java/nio/file/".getBytes(StandardCharsets.US_ASCII);

    /**
     * Every platform class and member the library's classes name, with the
     * API level Android has had it since: "Added in API level N" in the
     * Android API reference (developer.android.com/reference), the "since"
     * of the SDK's platform-tools/api/api-versions.xml. A member counts from
     * the level of the class that declares it (Long.compare: 19, as
     * Throwable.addSuppressed, which try-with-resources calls, and
     * AutoCloseable). "D8" marks what the Android build's dexer rewrites at
     * every minSdk: javac's string concatenation through invokedynamic
     * (StringConcatFactory) becomes StringBuilder calls. Look a new name's
     * level up before adding it; above 21 it needs a run-time test of
     * Build.VERSION.SDK_INT, or a way round it.
     */
    private static final String API = String.join("\n",
            "1 java/io/File",
            "1 java/io/File.<init>:(Ljava/io/File;Ljava/lang/String;)V",
            "1 java/io/File.delete:()Z",
            "1 java/io/File.exists:()Z",
            "1 java/io/File.getAbsoluteFile:()Ljava/io/File;",
            "1 java/io/File.getCanonicalFile:()Ljava/io/File;",
            "1 java/io/File.getCanonicalPath:()Ljava/lang/String;",
            "1 java/io/File.getName:()Ljava/lang/String;",
            "1 java/io/File.getParentFile:()Ljava/io/File;",
            "1 java/io/File.getPath:()Ljava/lang/String;",
            "1 java/io/File.isDirectory:()Z",
            "1 java/io/File.isFile:()Z",
            "1 java/io/EOFException",
            "1 java/io/File.lastModified:()J",
            "1 java/io/File.length:()J",
            "1 java/io/File.list:()[Ljava/lang/String;",
            "1 java/io/File.mkdirs:()Z",
            "1 java/io/File.renameTo:(Ljava/io/File;)Z",
            "1 java/io/IOException",
            "1 java/io/IOException.<init>:(Ljava/lang/String;)V",
            "9 java/io/IOException.<init>:(Ljava/lang/Throwable;)V",
            "1 java/io/RandomAccessFile",
            "1 java/io/RandomAccessFile.<init>:(Ljava/io/File;Ljava/lang/String;)V",
            "1 java/io/RandomAccessFile.close:()V",
            "1 java/io/RandomAccessFile.getChannel:()Ljava/nio/channels/FileChannel;",
            "1 java/io/RandomAccessFile.length:()J",
            "1 java/io/RandomAccessFile.read:()I",
            "1 java/io/RandomAccessFile.readFully:([B)V",
            "1 java/lang/Comparable",
            "1 java/lang/Exception",
            "1 java/lang/InterruptedException",
            "1 java/lang/IllegalArgumentException",
            "1 java/lang/IllegalArgumentException.<init>:(Ljava/lang/String;)V",
            "1 java/lang/Integer",
            "1 java/lang/Long",
            "19 java/lang/Long.compare:(JJ)I",
            "1 java/lang/Long.parseLong:(Ljava/lang/String;)J",
            "1 java/lang/Long.valueOf:(J)Ljava/lang/Long;",
            "1 java/lang/Math",
            "1 java/lang/NumberFormatException",
            "1 java/lang/Math.max:(JJ)J",
            "1 java/lang/Object",
            "1 java/lang/OutOfMemoryError",
            "1 java/lang/Object.<init>:()V",
            "1 java/lang/String",
            "1 java/lang/String.<init>:([C)V",
            "1 java/lang/String.equals:(Ljava/lang/Object;)Z",
            "1 java/lang/String.toCharArray:()[C",
            "1 java/lang/String.format:(Ljava/util/Locale;Ljava/lang/String;[Ljava/lang/Object;)Ljava/lang/String;",
            "9 java/lang/String.isEmpty:()Z",
            "1 java/lang/String.valueOf:(Ljava/lang/Object;)Ljava/lang/String;",
            "1 java/lang/System",
            "1 java/lang/System.currentTimeMillis:()J",
            "1 java/lang/System.loadLibrary:(Ljava/lang/String;)V",
            "1 java/lang/System.nanoTime:()J",
            "1 java/lang/Thread",
            "1 java/lang/Thread.currentThread:()Ljava/lang/Thread;",
            "1 java/lang/Thread.interrupt:()V",
            "1 java/lang/Throwable",
            "19 java/lang/Throwable.addSuppressed:(Ljava/lang/Throwable;)V",
            "19 java/lang/AutoCloseable",
            "1 java/security/SecureRandom",
            "1 java/security/SecureRandom.<init>:()V",
            "1 java/security/SecureRandom.nextBytes:([B)V",
            "D8 java/lang/invoke/MethodHandles",
            "D8 java/lang/invoke/MethodHandles$Lookup",
            "D8 java/lang/invoke/StringConcatFactory",
            "D8 java/lang/invoke/StringConcatFactory.makeConcatWithConstants:(Ljava/lang/invoke/MethodHandles$Lookup;"
                    + "Ljava/lang/String;Ljava/lang/invoke/MethodType;Ljava/lang/String;[Ljava/lang/Object;)"
                    + "Ljava/lang/invoke/CallSite;",
            "1 java/nio/ByteBuffer",
            "1 java/nio/ByteBuffer.getInt:(I)I",
            "1 java/nio/ByteBuffer.getShort:(I)S",
            "1 java/nio/ByteBuffer.wrap:([B)Ljava/nio/ByteBuffer;",
            "1 java/nio/channels/FileChannel",
            "1 java/nio/channels/FileChannel.lock:()Ljava/nio/channels/FileLock;",
            "1 java/nio/channels/OverlappingFileLockException",
            "1 java/util/ArrayList",
            "1 java/util/ArrayList.<init>:()V",
            "1 java/util/ArrayList.<init>:(Ljava/util/Collection;)V",
            "1 java/util/ArrayList.iterator:()Ljava/util/Iterator;",
            "1 java/util/Arrays",
            "1 java/util/Arrays.asList:([Ljava/lang/Object;)Ljava/util/List;",
            "9 java/util/Arrays.copyOf:([BI)[B",
            "1 java/util/Arrays.equals:([B[B)Z",
            "1 java/util/Collections",
            "1 java/util/Collections.sort:(Ljava/util/List;)V",
            "1 java/util/HashMap",
            "1 java/util/HashMap.<init>:()V",
            "1 java/util/Iterator",
            "1 java/util/Iterator.hasNext:()Z",
            "1 java/util/Iterator.next:()Ljava/lang/Object;",
            "1 java/util/List",
            "1 java/util/List.add:(Ljava/lang/Object;)Z",
            "1 java/util/List.contains:(Ljava/lang/Object;)Z",
            "1 java/util/List.get:(I)Ljava/lang/Object;",
            "1 java/util/List.iterator:()Ljava/util/Iterator;",
            "1 java/util/List.size:()I",
            "1 java/util/Locale",
            "1 java/util/Map",
            "1 java/util/Map.get:(Ljava/lang/Object;)Ljava/lang/Object;",
            "1 java/util/Map.put:(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
            "1 java/util/Map$Entry",
            "1 java/util/Map$Entry.getKey:()Ljava/lang/Object;",
            "1 java/util/Map$Entry.getValue:()Ljava/lang/Object;",
            "1 java/util/Random",
            "1 java/util/Random.<init>:()V",
            "1 java/util/Random.nextLong:()J",
            "1 java/util/TreeMap",
            "1 java/util/TreeMap.<init>:()V",
            "1 java/util/TreeMap.<init>:(Ljava/util/SortedMap;)V",
            "1 java/util/TreeMap.clear:()V",
            "9 java/util/TreeMap.firstEntry:()Ljava/util/Map$Entry;",
            "1 java/util/TreeMap.get:(Ljava/lang/Object;)Ljava/lang/Object;",
            "9 java/util/TreeMap.higherEntry:(Ljava/lang/Object;)Ljava/util/Map$Entry;",
            "1 java/util/TreeMap.put:(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
            "1 java/util/TreeMap.remove:(Ljava/lang/Object;)Ljava/lang/Object;",
            "1 java/util/TreeMap.values:()Ljava/util/Collection;",
            "9 java/util/Locale.ROOT:Ljava/util/Locale;",
            "1 java/util/concurrent/ConcurrentHashMap",
            "1 java/util/concurrent/ConcurrentHashMap.<init>:()V",
            "1 java/util/concurrent/ConcurrentHashMap.putIfAbsent:(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
            "1 java/util/concurrent/TimeUnit",
            "1 java/util/concurrent/TimeUnit.MILLISECONDS:Ljava/util/concurrent/TimeUnit;",
            "1 java/util/concurrent/atomic/AtomicLong",
            "1 java/util/concurrent/atomic/AtomicLong.<init>:()V",
            "1 java/util/concurrent/atomic/AtomicLong.get:()J",
            "1 java/util/concurrent/atomic/AtomicLong.incrementAndGet:()J",
            "1 java/util/concurrent/locks/ReentrantLock",
            "1 java/util/concurrent/locks/ReentrantLock.<init>:()V",
            "1 java/util/concurrent/locks/ReentrantLock.<init>:(Z)V",
            "1 java/util/concurrent/locks/ReentrantLock.lock:()V",
            "1 java/util/concurrent/locks/ReentrantLock.tryLock:()Z",
            "1 java/util/concurrent/locks/ReentrantLock.tryLock:(JLjava/util/concurrent/TimeUnit;)Z",
            "1 java/util/concurrent/locks/ReentrantLock.unlock:()V",
            "1 java/util/regex/Matcher",
            "1 java/util/regex/Matcher.group:(I)Ljava/lang/String;",
            "1 java/util/regex/Matcher.matches:()Z",
            "1 java/util/regex/Pattern",
            "1 java/util/regex/Pattern.compile:(Ljava/lang/String;)Ljava/util/regex/Pattern;",
            "1 java/util/regex/Pattern.matcher:(Ljava/lang/CharSequence;)Ljava/util/regex/Matcher;",
            "1 java/io/InputStream",
            "1 java/io/InputStream.available:()I",
            "1 java/io/InputStream.read:([BII)I",
            "1 java/io/OutputStream",
            "1 java/io/OutputStream.flush:()V",
            "1 java/io/OutputStream.write:([BII)V",
            "1 java/lang/Class",
            "1 java/lang/Class.getMethod:(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;",
            "1 java/lang/Integer",
            "1 java/lang/Math.max:(II)I",
            "1 java/lang/Math.min:(JJ)J",
            "1 java/lang/NoSuchMethodException",
            "1 java/lang/OutOfMemoryError",
            "19 java/lang/ReflectiveOperationException",
            "1 java/lang/Runnable",
            "1 java/lang/RuntimeException",
            "1 java/lang/SecurityException",
            "1 java/lang/System.arraycopy:(Ljava/lang/Object;ILjava/lang/Object;II)V",
            "1 java/lang/System.nanoTime:()J",
            "1 java/lang/Thread.<init>:(Ljava/lang/Runnable;Ljava/lang/String;)V",
            "1 java/lang/Thread.setDaemon:(Z)V",
            "1 java/lang/reflect/Method",
            "1 java/lang/reflect/Method.invoke:(Ljava/lang/Object;[Ljava/lang/Object;)Ljava/lang/Object;",
            "1 java/net/InetAddress",
            "1 java/net/InetAddress.getAllByName:(Ljava/lang/String;)[Ljava/net/InetAddress;",
            "1 java/net/InetSocketAddress",
            "1 java/net/InetSocketAddress.<init>:(Ljava/net/InetAddress;I)V",
            "1 java/net/Socket",
            "1 java/net/Socket.<init>:()V",
            "1 java/net/Socket.close:()V",
            "1 java/net/Socket.connect:(Ljava/net/SocketAddress;I)V",
            "1 java/net/Socket.getInputStream:()Ljava/io/InputStream;",
            "1 java/net/Socket.getSendBufferSize:()I",
            "1 java/net/Socket.setTcpNoDelay:(Z)V",
            "1 java/net/SocketTimeoutException",
            "1 java/util/List.toArray:([Ljava/lang/Object;)[Ljava/lang/Object;",
            "1 java/util/concurrent/ScheduledFuture",
            "1 java/util/concurrent/ScheduledFuture.cancel:(Z)Z",
            "1 java/util/concurrent/ScheduledFuture.isDone:()Z",
            "1 java/util/concurrent/ScheduledThreadPoolExecutor",
            "1 java/util/concurrent/ScheduledThreadPoolExecutor.<init>:(ILjava/util/concurrent/ThreadFactory;)V",
            "1 java/util/concurrent/ScheduledThreadPoolExecutor.schedule:(Ljava/lang/Runnable;JLjava/util/concurrent/TimeUnit;)Ljava/util/concurrent/ScheduledFuture;",
            "21 java/util/concurrent/ScheduledThreadPoolExecutor.setRemoveOnCancelPolicy:(Z)V",
            "1 java/util/concurrent/ThreadFactory",
            "1 java/util/concurrent/TimeUnit.NANOSECONDS:Ljava/util/concurrent/TimeUnit;",
            "1 java/util/concurrent/TimeUnit.toMillis:(J)J",
            "1 java/util/concurrent/TimeUnit.toNanos:(J)J",
            "1 javax/net/ssl/HostnameVerifier",
            "1 javax/net/ssl/HostnameVerifier.verify:(Ljava/lang/String;Ljavax/net/ssl/SSLSession;)Z",
            "1 javax/net/ssl/HttpsURLConnection",
            "1 javax/net/ssl/HttpsURLConnection.getDefaultHostnameVerifier:()Ljavax/net/ssl/HostnameVerifier;",
            "1 javax/net/ssl/SSLException",
            "9 javax/net/ssl/SSLParameters",
            "9 javax/net/ssl/SSLParameters.setProtocols:([Ljava/lang/String;)V",
            "1 javax/net/ssl/SSLSocket",
            "1 javax/net/ssl/SSLSocket.getInputStream:()Ljava/io/InputStream;",
            "1 javax/net/ssl/SSLSocket.getOutputStream:()Ljava/io/OutputStream;",
            "9 javax/net/ssl/SSLSocket.getSSLParameters:()Ljavax/net/ssl/SSLParameters;",
            "1 javax/net/ssl/SSLSocket.getSession:()Ljavax/net/ssl/SSLSession;",
            "1 javax/net/ssl/SSLSocket.getSupportedProtocols:()[Ljava/lang/String;",
            "9 javax/net/ssl/SSLSocket.setSSLParameters:(Ljavax/net/ssl/SSLParameters;)V",
            "1 javax/net/ssl/SSLSocket.setSoTimeout:(I)V",
            "1 javax/net/ssl/SSLSocket.startHandshake:()V",
            "1 javax/net/ssl/SSLSocketFactory",
            "1 javax/net/ssl/SSLSocketFactory.createSocket:(Ljava/net/Socket;Ljava/lang/String;IZ)Ljava/net/Socket;",
            "1 java/util/regex/Pattern.quote:(Ljava/lang/String;)Ljava/lang/String;");
    private static final int MIN_SDK = 21;

    /** The library's classes, by entry name, and their bytes. */
    private static Map<String, byte[]> libraryClasses() throws Exception {
        File jar = new File(ReportQueue.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        Map<String, byte[]> classes = new HashMap<>();
        try (JarFile in = new JarFile(jar)) {
            for (JarEntry entry : Collections.list(in.entries())) {
                if (!entry.getName().endsWith(".class")) continue;
                try (InputStream s = in.getInputStream(entry)) {
                    classes.put(entry.getName(), s.readAllBytes());
                }
            }
        }
        assertTrue(jar + " holds " + classes.keySet(), classes.containsKey("com/zandrel/plorix/api/ReportQueue.class"));
        return classes;
    }

    /**
     * The classes ("java/io/File") and members ("java/io/File.delete:()Z")
     * that a class file's constant pool names, arrays left out: every one
     * the class's code uses or declares it extends or implements.
     */
    private static List<String> referencedNames(byte[] classFile) throws IOException {
        DataInputStream in = new DataInputStream(new ByteArrayInputStream(classFile));
        in.readInt();                                   // magic
        in.readUnsignedShort();                         // minor version
        in.readUnsignedShort();                         // major version
        int count = in.readUnsignedShort();
        String[] utf8 = new String[count];
        int[] first = new int[count];                   // the first index an entry names
        int[] second = new int[count];                  // the second, for the pairs
        int[] tag = new int[count];
        for (int i = 1; i < count; i++) {
            tag[i] = in.readUnsignedByte();
            switch (tag[i]) {
                case 1: utf8[i] = in.readUTF(); break;                                   // Utf8
                case 3: case 4: in.readInt(); break;                                     // Integer, Float
                case 5: case 6: in.readLong(); i++; break;                               // Long, Double: two slots
                case 7: case 8: case 16: case 19: case 20: first[i] = in.readUnsignedShort(); break;
                case 9: case 10: case 11: case 12: case 17: case 18:                     // refs, NameAndType, dynamic
                    first[i] = in.readUnsignedShort();
                    second[i] = in.readUnsignedShort();
                    break;
                case 15: in.readUnsignedByte(); first[i] = in.readUnsignedShort(); break; // MethodHandle
                default: throw new IOException("constant pool tag " + tag[i] + " at entry " + i);
            }
        }
        List<String> names = new ArrayList<>();
        for (int i = 1; i < count; i++) {
            if (tag[i] == 7 && !utf8[first[i]].startsWith("[")) {                       // Class
                names.add(utf8[first[i]]);
            } else if (tag[i] == 9 || tag[i] == 10 || tag[i] == 11) {                    // Field, Method, InterfaceMethod
                int nameAndType = second[i];
                names.add(utf8[first[first[i]]] + "." + utf8[first[nameAndType]] + ":" + utf8[second[nameAndType]]);
            }
        }
        return names;
    }

    @Test
    public void libraryClassesUseOnlyApi21() throws Exception {
        Map<String, String> levels = new HashMap<>();
        for (String line : API.split("\n")) {
            String[] level = line.split(" ", 2);
            levels.put(level[1], level[0]);
            assertTrue(line + ": above minSdk " + MIN_SDK,
                    level[0].equals("D8") || Integer.parseInt(level[0]) <= MIN_SDK);
        }
        TreeSet<String> unknown = new TreeSet<>();
        int platform = 0;
        for (Map.Entry<String, byte[]> c : libraryClasses().entrySet()) {
            for (String name : referencedNames(c.getValue())) {
                if (name.startsWith("com/zandrel/")) continue;
                platform++;
                if (!levels.containsKey(name)) unknown.add(name + " (in " + c.getKey() + ")");
            }
        }
        assertTrue("no platform name found", platform > 0);
        assertEquals("platform classes and members not known to exist at API " + MIN_SDK + ": look each one's level up "
                + "(\"Added in API level\" in the Android API reference) before adding it to AndroidApiTest.API",
                Collections.emptyList(), new ArrayList<>(unknown));
    }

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
        List<String> using = new ArrayList<>();
        for (Map.Entry<String, byte[]> c : libraryClasses().entrySet()) {
            if (contains(c.getValue(), FORBIDDEN)) using.add(c.getKey());
        }
        assertEquals("classes that use java.nio.file", Collections.emptyList(), using);
    }
}
