#!/usr/bin/python3
"""Logs in to an XMPP server with slixmpp, one login after another, and
prints for each, on one line, the milliseconds from TCP connect to session
start and the CPU milliseconds the process used in between. Same account,
same server, over STARTTLS like Quorvane, with the SASL mechanism it is
told to use (PLAIN unless named).

usage: xmpp_login_bench.py JID PASSWORD PORT COUNT [MECHANISM]
"""

import asyncio
import sys
import time

import slixmpp


async def one_login(jid, password, port, mechanism):
    xmpp = slixmpp.ClientXMPP(jid, password, sasl_mech=mechanism)
    marks = {}
    started = asyncio.get_running_loop().create_future()
    ended = asyncio.get_running_loop().create_future()

    def on_connected(_event):
        marks["connected"] = time.perf_counter()
        marks["cpu_connected"] = time.process_time()

    def on_session_start(_event):
        marks["open"] = time.perf_counter()
        marks["cpu_open"] = time.process_time()
        if not started.done():
            started.set_result(True)

    def on_failure(event):
        if not started.done():
            started.set_exception(RuntimeError("login failed: %r" % (event,)))

    def on_disconnected(_event):
        if not ended.done():
            ended.set_result(True)

    xmpp.add_event_handler("connected", on_connected)
    xmpp.add_event_handler("session_start", on_session_start)
    xmpp.add_event_handler("failed_auth", on_failure)
    xmpp.add_event_handler("connection_failed", on_failure)
    xmpp.add_event_handler("disconnected", on_disconnected)
    xmpp.connect(address=("127.0.0.1", port))
    await asyncio.wait_for(started, 30)
    xmpp.disconnect()
    await asyncio.wait_for(ended, 30)
    return ((marks["open"] - marks["connected"]) * 1000.0,
            (marks["cpu_open"] - marks["cpu_connected"]) * 1000.0)


async def main():
    jid, password, port, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    mechanism = sys.argv[5] if len(sys.argv) > 5 else "PLAIN"
    for _ in range(count):
        wall, cpu = await one_login(jid, password, port, mechanism)
        print("%.3f %.3f" % (wall, cpu), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
