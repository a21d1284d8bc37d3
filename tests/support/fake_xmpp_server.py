#!/usr/bin/python3
"""A scripted XMPP server for what a real server will not do.

It listens on 127.0.0.1 (a free port, printed as "listening on PORT"),
speaks the usual login up to the point its scenario names, and then
misbehaves in that scenario's way. STARTTLS runs with the certificate given.

Scenarios:
  bad-stream-start   answers the stream header with a version 0.9 stream
  bad-xml            answers with a stream start and then broken XML
  stream-close       answers with a stream start and at once ends the stream
  missing-username   secures the stream, then refuses SASL with google:auth's
                     missing-username marker
  no-usable-mechanism  secures the stream and offers only a SASL mechanism
                     nobody knows
  bind-no-resource   logs in and binds a JID without a resource
  login-then-close   logs the client in (bind and session) and ends the
                     stream once the client asks for its roster, as a server
                     ending a session that conflicts
  session-then-close logs the client in and sends the session answer, a
                     message and the end of the stream in one write
  clear-after-proceed  sends the secured stream's start and features in clear,
                     in the same write as its proceed
  hangup-in-handshake  takes the client's hello after its proceed and closes
"""

import argparse
import asyncio
import re
import ssl
import sys

STREAM_NS = "http://etherx.jabber.org/streams"
SERVER_START = (
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='" + STREAM_NS + "' id='{id}' from='localhost' version='{version}'>"
)
TLS_FEATURES = (
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
    "</starttls></stream:features>"
)
SASL_FEATURES = (
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>"
)
BIND_FEATURES = (
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>"
)
# Everything the client sends at one step ends with one of these.
STREAM_HEADER = re.compile(rb"<stream:stream[^>]*>")
STARTTLS = re.compile(rb"<starttls[^>]*/>")
AUTH = re.compile(rb"</auth>")
BIND = re.compile(rb"<iq[^>]*id=\"([^\"]*)\"[^>]*><bind.*?</iq>", re.S)
SESSION = re.compile(rb"<iq[^>]*id=\"([^\"]*)\"[^>]*>\s*<session", re.S)
ROSTER_GET = re.compile(rb"jabber:iq:roster")
READ_LIMIT = 30  # seconds; a generous bound so that a stuck test ends


class Connection:
    def __init__(self, reader, writer, args):
        self.reader = reader
        self.writer = writer
        self.args = args
        self.pending = b""
        self.streams = 0

    async def expect(self, pattern):
        while True:
            match = pattern.search(self.pending)
            if match:
                self.pending = self.pending[match.end():]
                return match
            data = await asyncio.wait_for(self.reader.read(4096), READ_LIMIT)
            if not data:
                raise ConnectionError("client closed")
            self.pending += data

    async def send(self, text):
        self.writer.write(text.encode())
        await self.writer.drain()

    async def open_stream(self, version="1.0"):
        await self.expect(STREAM_HEADER)
        self.streams += 1
        await self.send(SERVER_START.format(id="s%d" % self.streams, version=version))

    async def request_tls(self, after_proceed=""):
        await self.open_stream()
        await self.send(TLS_FEATURES)
        await self.expect(STARTTLS)
        await self.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + after_proceed)

    async def sign_in_and_bind(self, bound_jid):
        """TLS, SASL success and a bind answer naming |bound_jid|."""
        await self.secure()
        await self.open_stream()
        await self.send(SASL_FEATURES)
        await self.expect(AUTH)
        await self.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
        await self.open_stream()
        await self.send(BIND_FEATURES)
        bind = await self.expect(BIND)
        await self.send(
            "<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
            "<jid>%s</jid></bind></iq>" % (bind.group(1).decode(), bound_jid)
        )

    async def secure(self):
        await self.request_tls()
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.args.cert, self.args.key)
        await self.writer.start_tls(context)
        self.pending = b""

    async def run(self):
        scenario = self.args.scenario
        if scenario == "bad-stream-start":
            await self.open_stream(version="0.9")
            await self.send(TLS_FEATURES)
        elif scenario == "bad-xml":
            await self.open_stream()
            await self.send("<stream:features><a></b>")
        elif scenario == "stream-close":
            await self.open_stream()
            await self.send("</stream:stream>")
        elif scenario == "missing-username":
            await self.secure()
            await self.open_stream()
            await self.send(SASL_FEATURES)
            await self.expect(AUTH)
            await self.send(
                "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                "<missing-username xmlns='google:auth'/></failure>"
            )
        elif scenario == "no-usable-mechanism":
            await self.secure()
            await self.open_stream()
            await self.send(
                "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                "<mechanism>X-NOBODY-KNOWS</mechanism></mechanisms></stream:features>")
        elif scenario == "clear-after-proceed":
            await self.request_tls(
                SERVER_START.format(id="injected", version="1.0") + SASL_FEATURES)
        elif scenario == "hangup-in-handshake":
            await self.request_tls()
            # One whole TLS record, the client's hello, so that the close is
            # an orderly one and not a reset over unread bytes.
            header = await asyncio.wait_for(self.reader.readexactly(5), READ_LIMIT)
            await asyncio.wait_for(
                self.reader.readexactly(int.from_bytes(header[3:5], "big")), READ_LIMIT)
            return
        elif scenario == "bind-no-resource":
            await self.sign_in_and_bind("alice@localhost")
        elif scenario == "session-then-close":
            await self.sign_in_and_bind("alice@localhost/test")
            session = await self.expect(SESSION)
            await self.send(
                "<iq type='result' id='%s'/><message from='localhost' id='last'>"
                "<body>going down</body></message></stream:stream>" % session.group(1).decode())
        elif scenario == "login-then-close":
            await self.sign_in_and_bind("alice@localhost/test")
            session = await self.expect(SESSION)
            await self.send("<iq type='result' id='%s'/>" % session.group(1).decode())
            await self.expect(ROSTER_GET)
            print("logged in", flush=True)
            await self.send("</stream:stream>")
        # Whatever the client does now is its own business: wait for its
        # close, within bounds.
        try:
            while await asyncio.wait_for(self.reader.read(4096), READ_LIMIT):
                pass
        except (asyncio.TimeoutError, ConnectionError, ssl.SSLError):
            pass


async def serve(args):
    async def handle(reader, writer):
        try:
            await Connection(reader, writer, args).run()
        except (asyncio.TimeoutError, ConnectionError, ssl.SSLError) as error:
            print("connection ended: %r" % (error,), file=sys.stderr, flush=True)
        finally:
            writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print("listening on %d" % port, flush=True)
    async with server:
        # Bounded: the test that started it stops it much sooner.
        await asyncio.sleep(args.lifetime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
