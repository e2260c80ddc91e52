#!/usr/bin/env python3
"""NDEF_WRITE and NDEF_READ on the reader simulator: library calls and time per message size.

For each card kind and message size: the BlockRead_PK and BlockWrite_PK calls of one write and
one read (the simulator's call log), and the median time of a request (20 of each, over
loopback). Linux only. Usage: ndef.py BUILD_DIR
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CARDS = [("ntag213", [20, 100, 142]), ("ntag216", [20, 100, 400, 868]),
         ("ul21", [20, 126]), ("classic1k", [20, 100, 400, 716]),
         ("classic4k", [20, 400, 1400, 3000])]
REPEAT = 20


def message(size):
    """A text record whose message is exactly `size` bytes (short record below 260)."""
    overhead = 4 if size < 260 else 7
    payload = b"\x02en" + b"x" * (size - overhead - 3)
    length = bytes([len(payload)]) if size < 260 else len(payload).to_bytes(4, "big")
    return bytes([0xD1 if size < 260 else 0xC1, 1]) + length + b"T" + payload


def post(port, form):
    body = form.encode()
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.sendall(b"POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        reply = b""
        while chunk := conn.recv(65536):
            reply += chunk
    return reply.split(b"\r\n\r\n", 1)[1].decode()


def main(build):
    work = tempfile.mkdtemp(prefix="vyk-ndef-bench-")
    try:
        lib = os.path.join(work, "lib", "linux", "x86_64")
        os.makedirs(lib)
        shutil.copy(os.path.join(build, "sim", "libTolvane-x86_64.so"), lib)
        scenario = os.path.join(work, "scenario.txt")
        with open(scenario, "w") as out:
            out.write("reader open\n")
            for kind, _ in CARDS:
                out.write(f"card {kind} {kind}\nndef {kind}\n")
        port = socket.socket()
        port.bind(("127.0.0.1", 0))
        number = port.getsockname()[1]
        port.close()
        with open(os.path.join(work, "constants.xml"), "w") as out:
            out.write(f"<constants><e key=\"SERVER_PORT\">{number}</e>"
                      "<e key=\"RESPONSE_TYPE\">JSON</e></constants>\n")
        field = os.path.join(work, "field")
        log = os.path.join(work, "sim.log")
        env = dict(os.environ, VYK_SIM_SCENARIO=scenario, VYK_SIM_FIELD=field, VYK_SIM_LOG=log)
        server = subprocess.Popen([os.path.join(build, "vyk-server")], cwd=work, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert server.stdout.readline().strip() == "SERVER START"
        print("| Card | Message bytes | Write: reads + writes | Read: reads | Write ms | Read ms |")
        print("| --- | --- | --- | --- | --- | --- |")
        for kind, sizes in CARDS:
            with open(field + ".tmp", "w") as out:
                out.write(kind + "\n")
            os.replace(field + ".tmp", field)
            for size in sizes:
                hexed = message(size).hex().upper()
                calls = {}
                for name, form in (("write", "vYkFunct=NDEF_WRITE&data=" + hexed),
                                   ("read", "vYkFunct=NDEF_READ")):
                    open(log, "w").close()
                    reply = post(number, form)
                    assert '"zqMsg":"ZQ_OK"' in reply, reply
                    with open(log) as lines:
                        text = lines.read()
                    calls[name] = (text.count(" BlockRead_PK "), text.count(" BlockWrite_PK "))
                    times = []
                    for _ in range(REPEAT):
                        start = time.perf_counter()
                        post(number, form)
                        times.append((time.perf_counter() - start) * 1000)
                    calls[name + "_ms"] = statistics.median(times)
                assert hexed in post(number, "vYkFunct=NDEF_READ")
                print(f"| {kind} | {size} | {calls['write'][0]} + {calls['write'][1]} | "
                      f"{calls['read'][0]} | {calls['write_ms']:.2f} | {calls['read_ms']:.2f} |")
        server.terminate()
        server.wait()
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
