#!/usr/bin/env python3
"""Runs the host's shell commands in the guest, over a virtio serial port.

Says {"ready": true} once, then answers each request line
{"cmd": "...", "timeout": seconds} with one line {"rc": int, "out": str, "err": str};
rc is -1 when the command outlasted its timeout. Commands run as root under bash,
in a session of their own, so that a timeout ends everything they started."""
import json
import os
import signal
import subprocess
import sys
import time

RECONNECT_PAUSE = 0.2  # seconds: the port reads as ended while the host is away


def run(cmd, timeout):
    p = subprocess.Popen(["bash", "-c", cmd], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
        rc = p.returncode
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, err = p.communicate()
        rc, err = -1, b"agent: timed out\n" + err
    return {"rc": rc, "out": out.decode("utf-8", "replace"), "err": err.decode("utf-8", "replace")}


def answer(port, message):
    port.write((json.dumps(message) + "\n").encode())
    port.flush()


def serve(path):
    with open(path, "r+b", buffering=0) as port:
        answer(port, {"ready": True})
        for line in port:
            if not line.strip():
                continue
            try:
                request = json.loads(line)
            except ValueError:
                answer(port, {"rc": -2, "out": "", "err": "agent: not a request\n"})
                continue
            answer(port, run(request["cmd"], request.get("timeout", 60)))


if __name__ == "__main__":
    while True:
        serve(sys.argv[1])
        time.sleep(RECONNECT_PAUSE)
