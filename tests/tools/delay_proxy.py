#!/usr/bin/python3
"""A TCP proxy that holds every byte for a fixed time in each direction.

Usage: delay_proxy.py LISTEN_HOST TARGET_HOST TARGET_PORT DELAY_MS

Stands in for a slow path to a server (there is no netem here): each chunk
read from one side is written to the other DELAY_MS after it was read, in
order, so a round trip through the proxy takes twice DELAY_MS more. Prints
"LISTENING PORT" once it takes connections on a free port of LISTEN_HOST.
On SIGUSR1 it closes every connection it carries, both ends at once (a
link that drops), prints "DROPPED N", and goes on taking new ones.
"""

import asyncio
import signal
import sys
import time


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def hold_and_write():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            pause = due - time.monotonic()
            if pause > 0:
                await asyncio.sleep(pause)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(hold_and_write())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic() + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((0, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    listen_host, target_host = sys.argv[1], sys.argv[2]
    target_port, delay = int(sys.argv[3]), int(sys.argv[4]) / 1000.0

    # The two writers of each connection carried now.
    carried = set()

    def drop_all():
        pairs = list(carried)
        carried.clear()
        for pair in pairs:
            for writer in pair:
                writer.transport.abort()
        print("DROPPED %d" % len(pairs), flush=True)

    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, drop_all)

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(target_host, target_port)
        except OSError:
            client_writer.close()
            return
        pair = (client_writer, server_writer)
        carried.add(pair)
        try:
            await asyncio.gather(pipe(client_reader, server_writer, delay),
                                 pipe(server_reader, client_writer, delay))
        finally:
            carried.discard(pair)

    server = await asyncio.start_server(serve, listen_host, 0)
    print("LISTENING %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
