#!/usr/bin/python3
"""An outside VXI-11 client reads the simulated bench meter.

    vxi11_peer.py PEER PELLUX_SIM HARLUNE_CALCTL

PEER is `pyvisa` (Debian's python3-pyvisa-py, VISA's TCPIP INSTR resource in Python) or `lxi`
(the lxi command of Debian's lxi-tools, an interactive session over liblxi). Both ask the
portmapper at port 111, so the test runs in a network namespace of its own, where that port is
free: `pellux-sim meter --protocol vxi11 --listen 127.0.0.1:111` is the meter there and the
peer its client. The peer identifies the meter, configures it and reads its error queue, and
reads the channel under the probe while the probe moves (by the scanner, by pellux-sim probe)
and the board's output changes (harlune-calctl set): each reading is the bench's output.
pyvisa also clears the device, reads the status byte, and reads a reply in parts (by count
and by a term char of its own), which our own client never asks for.

Exit status 77 (CTest's skip) only when no network namespace can be made here; a peer that is
not installed is a failure (scripts/test installs both).
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
NAMESPACE_MARK = "HARLUNE_PEER_NAMESPACE"
RESOURCE = "TCPIP::127.0.0.1::inst0::INSTR"
TIMEOUT_S = 5
# The meter's noise (10 uV rms) and its last digit on the 10 V range, with room to spare: the
# channels under test are volts apart.
READING_BOUND = 1e-4


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True,
                          timeout=30, **kwargs).stdout


class PyvisaPeer:
    """pyvisa with its pure-Python backend (@py)."""

    def __init__(self):
        import pyvisa
        self.manager = pyvisa.ResourceManager("@py")
        self.instrument = self.manager.open_resource(RESOURCE, open_timeout=TIMEOUT_S * 1000)
        self.instrument.timeout = TIMEOUT_S * 1000

    def write(self, command):
        self.instrument.write(command)

    def query(self, command):
        return self.instrument.query(command).strip()

    def extra(self):
        from pyvisa import constants
        # device_clear drops what the meter owes: the reply to a READ? never read is not the
        # answer to the next query.
        self.instrument.write("READ?")
        time.sleep(0.2)
        self.instrument.clear()
        check(self.query("*IDN?") == self.identity,
              "after a device clear, *IDN? is answered by its own reply")
        # device_readstb: no service request pending.
        check(self.instrument.read_stb() == 0, "the status byte is 0")
        # A reply read in parts: a device_read of fewer bytes than the reply ends on the count,
        # and one with a term char of the client's choice ends there (our own client asks for
        # 64 KiB, ending at "\n").
        self.instrument.write("*IDN?")
        head = self.instrument.read_bytes(5)
        check(head + self.instrument.read_raw() == self.identity.encode() + b"\n",
              "*IDN? read 5 bytes and then the rest")
        self.instrument.set_visa_attribute(constants.VI_ATTR_TERMCHAR, ord(","))
        self.instrument.set_visa_attribute(constants.VI_ATTR_TERMCHAR_EN, True)
        self.instrument.write("*IDN?")
        fields = [self.instrument.read_raw() for _ in range(4)]
        check(b"".join(fields) == self.identity.encode() + b"\n" and
              fields[0] == b"harlune-cal,", "*IDN? read field by field: %r" % fields)
        self.instrument.set_visa_attribute(constants.VI_ATTR_TERMCHAR_EN, False)

    def close(self):
        self.instrument.close()
        self.manager.close()


class LxiPeer:
    """The lxi command's interactive session: a line in, the answer up to the next prompt."""

    PROMPT = "lxi> "

    def __init__(self):
        self.process = subprocess.Popen(
            ["lxi", "scpi", "--address", "127.0.0.1", "--timeout", str(TIMEOUT_S),
             "--interactive"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.pending = ""
        banner = self.until_prompt()
        check("Entering interactive mode" in banner, "lxi connected: " + banner)

    def until_prompt(self):
        deadline = time.monotonic() + TIMEOUT_S * 2
        while not self.pending.endswith(self.PROMPT):
            left = deadline - time.monotonic()
            check(left > 0, "lxi answered within its time: " + repr(self.pending))
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            data = self.process.stdout.read() if ready else b""
            if ready and not data:
                raise Failed("lxi ended: " + repr(self.pending))
            self.pending += (data or b"").decode(errors="replace")
        text, self.pending = self.pending[:-len(self.PROMPT)], ""
        return text

    def query(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        lines = self.until_prompt().splitlines()
        # The session echoes the command; what follows is the answer (or lxi's own complaint,
        # such as "Error: Timeout", which then fails the comparison).
        check(lines and lines[0] == command, "lxi echoed " + command + ": " + repr(lines))
        return "\n".join(lines[1:]).strip()

    def write(self, command):
        answer = self.query(command)
        check(answer == "", command + " was answered: " + repr(answer))

    def extra(self):
        pass

    def close(self):
        self.process.stdin.close()
        check(self.process.wait(timeout=TIMEOUT_S) == 0, "lxi ended with status 0")


PEERS = {"pyvisa": PyvisaPeer, "lxi": LxiPeer}


def into_namespace(argv):
    """Runs this script again in a network namespace of its own, or exits 77 if none can be
    made here."""
    unshare = shutil.which("unshare")
    if not unshare:
        print("unshare is missing (util-linux)", file=sys.stderr)
        return 1
    flags = ["--net"] if os.geteuid() == 0 else ["--net", "--map-root-user"]
    probe = subprocess.run([unshare, *flags, "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace can be made here: " + probe.stderr.strip())
        return SKIP
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    return subprocess.run([unshare, *flags, sys.executable, *argv], env=env).returncode


def reading(value):
    try:
        return float(value)
    except ValueError:
        raise Failed("a reading: " + repr(value))


def session(peer_name, sim, calctl, serial):
    def measured(channel):
        return float(run([sim, "measure", "0", str(channel)]))

    def expect_reading(peer, channel, what):
        got = reading(peer.query("READ?"))
        want = measured(channel)
        check(abs(got - want) <= READING_BOUND,
              "%s: read %.6f V, the bench's channel %d is at %.6f V" % (what, got, channel, want))
        return got

    peer = PEERS[peer_name]()
    try:
        peer.identity = peer.query("*IDN?")
        check(peer.identity.split(",")[:3] == ["harlune-cal", "SIM-DMM6", serial],
              "*IDN? names the simulated meter: " + peer.identity)

        peer.write("CONF:VOLT:DC 10")
        peer.write("VOLT:DC:NPLC 1")
        check(peer.query("SYST:ERR?") == '+0,"No error"', "the configuration is taken")
        peer.write("VOLT:DC:NPLC 200")
        check(peer.query("SYST:ERR?") == '-222,"Data out of range"',
              "an integration time beyond the meter's is its error, in this link's queue")
        check(peer.query("SYST:ERR?") == '+0,"No error"', "the queue is empty once read")

        # The probe follows the scanner, and another process; the reading follows the probe.
        peer.write("ROUT:CLOS (@104)")
        quarter = expect_reading(peer, 3, "the scanner on channel 3")
        peer.write("ROUT:CLOS (@105)")
        three_quarters = expect_reading(peer, 4, "the scanner on channel 4")
        check(three_quarters - quarter > 4, "channels 3 and 4 read volts apart")
        run([sim, "probe", "0", "3"])
        expect_reading(peer, 3, "the probe moved by pellux-sim")
        # And the board's output, changed under the probe.
        run([calctl, "set", "0", "3", "8000"])
        half = expect_reading(peer, 3, "channel 3 driven to 8000")
        check(half - quarter > 2, "the reading rose with the channel's output")

        peer.extra()
        check(peer.query("SYST:ERR?") == '+0,"No error"', "no error left in the queue")
    finally:
        peer.close()


def main(argv):
    if len(argv) != 4 or argv[1] not in PEERS:
        print("usage: vxi11_peer.py pyvisa|lxi PELLUX_SIM HARLUNE_CALCTL", file=sys.stderr)
        return 2
    peer_name, sim, calctl = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    if peer_name == "pyvisa":
        try:
            import pyvisa_py  # noqa: F401
        except ImportError:
            print("python3-pyvisa-py is not installed (scripts/test installs it)",
                  file=sys.stderr)
            return 1
    elif not shutil.which("lxi"):
        print("the lxi command is not installed (lxi-tools; scripts/test installs it)",
              file=sys.stderr)
        return 1
    if os.environ.get(NAMESPACE_MARK) != "1":
        return into_namespace([os.path.abspath(argv[0]), *argv[1:]])

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory(prefix="vxi11-peer-") as state:
        os.environ["PELLUX_SIM_STATE"] = state
        for name in ("PELLUX_SIM_BOARDS", "PELLUX_SIM_FAIL", "PELLUX_SIM_LOG",
                     "PELLUX_SIM_ANALOG", "PELLUX_SIM_WEAK"):
            os.environ.pop(name, None)
        # Board 0 on 0-10 V: channel 3 at a quarter of the span, channel 4 at three quarters.
        run([calctl, "range", "0", "0-10V"])
        run([calctl, "set", "0", "3", "4000"])
        run([calctl, "set", "0", "4", "C000"])

        serial = "PEER-" + peer_name.upper()
        meter = subprocess.Popen(
            [sim, "meter", "--protocol", "vxi11", "--listen", "127.0.0.1:111",
             "--time-scale", "0", "--serial", serial],
            stdout=subprocess.PIPE, text=True)
        try:
            port = meter.stdout.readline().strip()
            check(port == "111", "the meter's portmapper listens on 111: " + repr(port))
            session(peer_name, sim, calctl, serial)
        except (Failed, subprocess.SubprocessError) as e:
            print("FAILED: %s" % e, file=sys.stderr)
            return 1
        finally:
            meter.terminate()
            status = meter.wait(timeout=10)
        if status != 0:
            print("FAILED: the meter ended with status %d" % status, file=sys.stderr)
            return 1
    print("%s read the simulated meter over VXI-11" % peer_name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
