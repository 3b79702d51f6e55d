package com.zandrel.plorixcore.pushmessage;

import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertEquals;

import org.junit.rules.ExternalResource;

/** A test rule: an echoing PushServer and the client connected to it, closed after the test. */
final class OpenConnection extends ExternalResource {
    private PushServer server;

    PushServer server() {
        return server;
    }

    @Override
    protected void before() throws Throwable {
        server = PushServer.echo();
        assertEquals(PMReciver.OK, PMReciver.open(HOST, server.port(), PushServer.CLIENT_TIMEOUT_MS));
    }

    @Override
    protected void after() {
        PMReciver.close();
        try {
            server.close();
        } catch (java.io.IOException e) {
            throw new AssertionError(e);
        }
    }
}
