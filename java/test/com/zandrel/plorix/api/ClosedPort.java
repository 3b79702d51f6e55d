package com.zandrel.plorix.api;

import com.zandrel.testsupport.RefusingPort;
import org.junit.rules.ExternalResource;

/** A port on 127.0.0.1 that refuses every connect, where reports cannot go, for the length of one test. */
final class ClosedPort extends ExternalResource {
    private RefusingPort refusing;

    @Override
    protected void before() throws Throwable {
        refusing = new RefusingPort();
    }

    @Override
    protected void after() {
        try {
            refusing.close();
        } catch (java.io.IOException e) {
            throw new AssertionError(e);
        }
    }

    int port() {
        return refusing.port();
    }
}
