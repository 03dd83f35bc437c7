#!/usr/bin/env python3
"""A TDS server on 127.0.0.1 that answers with recorded replies, so that a
client can be timed against a server that costs nothing. For the benchmarks
only.

    replay_server.py record --target PORT --recording DIR
        A proxy in front of a real server (the stand-in): for each connection,
        in the order they are accepted, it keeps every request message's
        framing (type, size, a digest of its payload) and the bytes the server
        sent back until the next request. Saved into DIR when stdin ends:
        connection-0001.rec, ... and index.txt.

    replay_server.py replay --recording DIR [--delay-ms D] [--report FILE]
        The k-th connection accepted gets the k-th recording (again from the
        first once all are used); its n-th request message is answered at once
        (or 2 D ms after it arrived: D each way) with the n-th recorded reply.
        A request's content is not read, but its framing is checked: a message
        of another type, or a batch or RPC of another size, than the one
        recorded at that place closes the connection (--batch-slack B lets a
        batch differ by up to B bytes: a request log that turned line breaks
        into blanks and trimmed the text gives back batches a little
        shorter). Each connection's end is reported as one line appended to
        FILE: the requests answered, how many differed from the recording in
        size or in content (a digest), and "status=ok" when all were answered
        in step. --timeline FILE appends a line per request: its connection,
        number, type, size and arrival in ms from the connection's start.

Both print "READY <port>" once listening, and stop when stdin reaches end of
file (the recorder saves first) or after --lifetime seconds.
"""

import argparse
import asyncio
import hashlib
import os
import socket
import struct
import sys
import threading
import time

MAGIC = b"VORMETA-TDS-REPLAY 1\n"
HEADER = 8
EOM = 0x01
NAMES = {0x01: "SQL", 0x03: "RPC", 0x06: "ATTENTION", 0x0E: "TRANSACTION", 0x10: "LOGIN7", 0x12: "PRELOGIN"}
# Messages whose content differs from run to run (the client's process id,
# host name, time): only their type is checked.
VARYING = {0x10, 0x12}
# A message is kept whole in memory; bound what a broken client can make us hold.
MAX_MESSAGE = 256 * 1024 * 1024
SEND_BUFFER = 64 * 1024 * 1024
SO_SNDBUFFORCE = getattr(socket, "SO_SNDBUFFORCE", 32)  # Linux: past wmem_max, for a privileged process


class Framer:
    """Splits a byte stream into TDS messages: packets up to one whose status
    has the end-of-message bit."""

    def __init__(self):
        self.buffer = bytearray()
        self.kind = None
        self.size = 0
        self.packets = 0
        self.digest = hashlib.sha1()

    def feed(self, data):
        """Returns the messages completed by data: (type, size, packets, digest)."""
        self.buffer += data
        done = []
        buffer = self.buffer
        start = 0
        while len(buffer) - start >= HEADER:
            kind, status, length = struct.unpack_from(">BBH", buffer, start)
            if length < HEADER:
                raise ValueError("packet of %d bytes" % length)
            if len(buffer) - start < length:
                break
            if self.kind is None:
                self.kind = kind
            self.size += length
            self.packets += 1
            if self.size > MAX_MESSAGE:
                raise ValueError("message too large")
            self.digest.update(memoryview(buffer)[start + HEADER:start + length])
            start += length
            if status & EOM:
                done.append((self.kind, self.size, self.packets, self.digest.digest()))
                self.kind, self.size, self.packets, self.digest = None, 0, 0, hashlib.sha1()
        del buffer[:start]
        return done


class Exchange:
    __slots__ = ("kind", "size", "packets", "digest", "reply")

    def __init__(self, kind, size, packets, digest, reply=b""):
        self.kind, self.size, self.packets, self.digest = kind, size, packets, digest
        self.reply = reply


def reply_messages(data):
    """How many whole messages a reply holds, and whether it ends on a message's end."""
    count, offset, ended = 0, 0, True
    while offset + HEADER <= len(data):
        _, status, length = struct.unpack_from(">BBH", data, offset)
        if length < HEADER:
            return count, False
        offset += length
        ended = bool(status & EOM)
        count += ended
    return count, ended and offset == len(data)


def save(directory, number, exchanges):
    path = os.path.join(directory, "connection-%04d.rec" % number)
    with open(path + ".tmp", "wb") as out:
        out.write(MAGIC)
        for e in exchanges:
            reply = bytes(e.reply)
            out.write(struct.pack("<BIIQ", e.kind, e.size, e.packets, len(reply)))
            out.write(e.digest)
            out.write(reply)
    os.replace(path + ".tmp", path)


def load(path):
    with open(path, "rb") as source:
        data = source.read()
    if not data.startswith(MAGIC):
        raise ValueError("%s is not a recording" % path)
    exchanges, offset = [], len(MAGIC)
    fixed = struct.calcsize("<BIIQ")
    while offset < len(data):
        kind, size, packets, reply_size = struct.unpack_from("<BIIQ", data, offset)
        offset += fixed
        digest = data[offset:offset + 20]
        offset += 20
        exchanges.append(Exchange(kind, size, packets, digest, data[offset:offset + reply_size]))
        offset += reply_size
    return exchanges


def describe(exchanges):
    counts = {}
    for e in exchanges:
        name = NAMES.get(e.kind, "type%d" % e.kind)
        counts[name] = counts.get(name, 0) + 1
    return " ".join("%s=%d" % item for item in sorted(counts.items()))


# -- record ------------------------------------------------------------------

async def record(args, stop):
    os.makedirs(args.recording, exist_ok=True)
    connections = []  # per connection in accept order, its list of exchanges

    async def accept(client_reader, client_writer):
        exchanges = []
        connections.append(exchanges)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        framer = Framer()

        async def requests():
            try:
                while True:
                    data = await client_reader.read(65536)
                    if not data:
                        break
                    # Counted before it is passed on, so that every byte of its
                    # reply comes after it.
                    for kind, size, packets, digest in framer.feed(data):
                        exchanges.append(Exchange(kind, size, packets, digest, bytearray()))
                    server_writer.write(data)
                    await server_writer.drain()
            finally:
                server_writer.close()

        async def replies():
            try:
                while True:
                    data = await server_reader.read(65536)
                    if not data:
                        break
                    if not exchanges:
                        raise ValueError("the server spoke before any request")
                    exchanges[-1].reply += data
                    client_writer.write(data)
                    await client_writer.drain()
            finally:
                client_writer.close()

        await asyncio.gather(requests(), replies(), return_exceptions=True)

    server = await asyncio.start_server(accept, "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await stop.wait()
    lines = []
    for number, exchanges in enumerate(connections, 1):
        save(args.recording, number, exchanges)
        messages = sum(reply_messages(bytes(e.reply))[0] for e in exchanges)
        uneven = sum(not reply_messages(bytes(e.reply))[1] for e in exchanges)
        lines.append("connection %d: requests=%d %s reply_messages=%d uneven_replies=%d reply_bytes=%d\n" % (
            number, len(exchanges), describe(exchanges), messages, uneven, sum(len(e.reply) for e in exchanges)))
    with open(os.path.join(args.recording, "index.txt"), "w") as index:
        index.write("connections %d\n" % len(connections))
        index.writelines(lines)
    print("SAVED %d" % len(connections), flush=True)


# -- replay ------------------------------------------------------------------

class Replay(asyncio.Protocol):
    def __init__(self, owner, number, exchanges):
        self.owner, self.number, self.exchanges = owner, number, exchanges
        self.framer = Framer()
        self.next = 0
        self.transport = None
        self.fault = None
        self.content_differs = 0
        self.size_differs = 0
        self.delay = owner.delay
        self.slack = owner.batch_slack

    def connection_made(self, transport):
        self.transport = transport
        self.started = time.monotonic()
        # Room in the kernel for a whole reply, so that it leaves in one write
        # and the client never waits for this process to be scheduled again.
        sock = transport.get_extra_info("socket")
        for option in (SO_SNDBUFFORCE, socket.SO_SNDBUF):
            try:
                sock.setsockopt(socket.SOL_SOCKET, option, SEND_BUFFER)
                break
            except OSError:
                continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def data_received(self, data):
        if self.fault:
            return
        try:
            messages = self.framer.feed(data)
        except ValueError as error:
            return self.fail("bad framing: %s" % error)
        for kind, size, packets, digest in messages:
            if self.next >= len(self.exchanges):
                return self.fail("request %d beyond the %d recorded" % (self.next + 1, len(self.exchanges)))
            expected = self.exchanges[self.next]
            if kind != expected.kind:
                return self.fail("request %d: %s where %s was recorded" % (
                    self.next + 1, NAMES.get(kind, kind), NAMES.get(expected.kind, expected.kind)))
            if kind not in VARYING:
                if size != expected.size and not (kind == 0x01 and abs(size - expected.size) <= self.slack):
                    return self.fail("request %d (%s): %d bytes where %d were recorded" % (
                        self.next + 1, NAMES.get(kind, kind), size, expected.size))
                if size != expected.size:
                    self.size_differs += 1
                else:
                    self.content_differs += digest != expected.digest
            self.next += 1
            if self.owner.timeline is not None:
                self.owner.timeline.append("%d %d %s %d %.3f\n" % (
                    self.number, self.next, NAMES.get(kind, kind), size,
                    (time.monotonic() - self.started) * 1000))
            if expected.reply:
                if self.delay > 0:
                    asyncio.get_running_loop().call_later(2 * self.delay, self.send, expected.reply)
                else:
                    self.transport.write(expected.reply)

    def send(self, reply):
        if not self.transport.is_closing():
            self.transport.write(reply)

    def fail(self, why):
        self.fault = why
        self.transport.abort()

    def connection_lost(self, exc):
        self.owner.flush_timeline()
        status = "out-of-step" if self.fault else ("ok" if self.next == len(self.exchanges) else "short")
        self.owner.report("connection=%d recording=%d requests=%d recorded=%d size_differs=%d content_differs=%d "
                          "status=%s%s" % (
            self.number, self.owner.recording_of(self.number), self.next, len(self.exchanges),
            self.size_differs, self.content_differs, status, " why=" + self.fault if self.fault else ""))


class ReplayServer:
    def __init__(self, args):
        directory = args.recording
        names = sorted(n for n in os.listdir(directory) if n.startswith("connection-") and n.endswith(".rec"))
        if not names:
            raise SystemExit("no recording in %s" % directory)
        self.recordings = [load(os.path.join(directory, n)) for n in names]
        self.delay = args.delay_ms / 1000.0
        self.report_path = args.report
        self.batch_slack = args.batch_slack
        self.timeline_path = args.timeline
        self.timeline = [] if args.timeline else None
        self.accepted = 0

    def recording_of(self, number):
        return (number - 1) % len(self.recordings) + 1

    def protocol(self):
        self.accepted += 1
        return Replay(self, self.accepted, self.recordings[self.recording_of(self.accepted) - 1])

    def flush_timeline(self):
        if self.timeline:
            with open(self.timeline_path, "a") as out:
                out.writelines(self.timeline)
            self.timeline.clear()

    def report(self, line):
        if self.report_path:
            with open(self.report_path, "a") as out:
                out.write(line + "\n")


async def replay(args, stop):
    owner = ReplayServer(args)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(owner.protocol, "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await stop.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("record", "replay"))
    parser.add_argument("--recording", required=True, help="the folder of the recordings")
    parser.add_argument("--target", type=int, help="record: the real server's port on 127.0.0.1")
    parser.add_argument("--delay-ms", type=float, default=0.0, help="replay: the wait each way")
    parser.add_argument("--report", help="replay: a line per connection at its end")
    parser.add_argument("--timeline", help="replay: a line per request: connection, request, type, size, "
                                           "milliseconds from the connection's start to its arrival")
    parser.add_argument("--batch-slack", type=int, default=0, help="replay: bytes a batch's size may differ by")
    parser.add_argument("--lifetime", type=float, default=3600.0)
    args = parser.parse_args()
    if args.mode == "record" and args.target is None:
        parser.error("record needs --target")

    async def run():
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()

        def watch_stdin():
            try:
                while sys.stdin.buffer.read1(4096):
                    pass
            except (OSError, ValueError):
                pass
            loop.call_soon_threadsafe(stop.set)

        threading.Thread(target=watch_stdin, daemon=True).start()
        loop.call_later(args.lifetime, stop.set)
        await (record(args, stop) if args.mode == "record" else replay(args, stop))

    asyncio.run(run())


if __name__ == "__main__":
    main()
