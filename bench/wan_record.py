#!/usr/bin/python3
"""Reads the record bench/wan_relay writes (when each burst of bytes and each control line passed the relay, at the
server's end of the emulated link) and counts the round trips the client waited on.

A wait: the client sends something (a command, a TLS handshake message, the first bytes of a file, its close) at
least 0.9 round trips after the first thing the relay sent it since its last bytes. A client that did not wait for
that answer sends within less than a round trip of it; one that waited, no earlier than a full round trip after it,
since the answer needs half a round trip to reach it and the next message half a round trip to come back. (A client
that stays silent that long for a reason of its own counts as waiting too: on a 10 ms link a local step of 9 ms
does.)

    wan_record.py RECORD              one line: waits (all, before the first data port, per file, after QUIT),
                                      files stored, data and control connections, bytes sent on data connections
    wan_record.py RECORD --timeline NAME
                                      the commands, replies and data of the file whose STOR names NAME, with the
                                      waits marked
    wan_record.py RECORD --setup      the same for the session before its first data port
"""

import bisect
import sys

WAIT_SHARE = 0.9


class Record:
    def __init__(self, path):
        self.rtt = 0.0
        self.bursts = []  # (connection, label, up, first, last, bytes, end); times in seconds
        self.lines = []  # (time, connection, from_client, text)
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                raw = raw.rstrip("\n")
                if raw.startswith("#"):
                    words = raw[1:].split()
                    self.rtt = int(words[words.index("rtt_us") + 1]) / 1e6
                    continue
                fields = raw.split("\t")
                if fields[0] == "B":
                    self.bursts.append((int(fields[1]), fields[2], fields[3] == "up", int(fields[4]) / 1e6,
                                        int(fields[5]) / 1e6, int(fields[6]), fields[7] == "1"))
                elif fields[0] == "L":
                    self.lines.append((int(fields[3]) / 1e6, int(fields[1]), fields[2] == "C",
                                       "\t".join(fields[4:])))
        self.bursts.sort(key=lambda b: b[3])
        self.lines.sort(key=lambda line: line[0])
        self.waits = self._waits()

    def _waits(self):
        """(first sent to the client at, the client's next bytes arrived at, that burst) for each wait."""
        downs = sorted((b[4], b[3]) for b in self.bursts if not b[2])  # (last, first)
        lasts = [d[0] for d in downs]
        waits = []
        previous_up = float("-inf")
        for burst in (b for b in self.bursts if b[2]):
            # The first thing the relay sent after the client's last bytes (a burst of the relay that began before
            # them counts from their end): what the client waited for, if it did.
            i = bisect.bisect_left(lasts, previous_up)
            if i < len(downs):
                sent = max(downs[i][1], previous_up)
                if sent < burst[3] and burst[3] - sent >= WAIT_SHARE * self.rtt:
                    waits.append((sent, burst[3], burst))
            previous_up = max(previous_up, burst[4])
        return waits

    def commands(self, verb):
        return [line for line in self.lines if line[2] and line[3].upper().startswith(verb)]

    def summary(self):
        first_port = next((line[0] for line in self.lines if line[2] and line[3][:4].upper() in ("PASV", "EPSV", "PORT", "EPRT")),
                          None)
        quits = self.commands("QUIT")
        quit_at = quits[-1][0] if quits else float("inf")
        setup = sum(1 for w in self.waits if first_port is None or w[1] <= first_port)
        closing = sum(1 for w in self.waits if w[1] > quit_at)
        files = len(self.waits) - setup - closing
        stored = len({line[3][5:] for line in self.commands("STOR ")})
        labels = {}
        for b in self.bursts:
            labels[b[0]] = b[1]
        data = sum(1 for label in labels.values() if label == "data")
        control = sum(1 for label in labels.values() if label == "control")
        data_bytes = sum(b[5] for b in self.bursts if b[2] and b[1] == "data")
        per_file = files / stored if stored else 0.0
        return (f"waits {len(self.waits)} setup {setup} per_file {per_file:.2f} closing {closing} files {stored} "
                f"data_connections {data} control_connections {control} data_bytes {data_bytes}")

    def setup(self):
        """The lines and bytes before the first data port command, with the waits marked."""
        end = next((i for i, line in enumerate(self.lines) if line[2] and line[3][:4].upper() in ("PASV", "EPSV")),
                   len(self.lines) - 1)
        return self._span(0, end)

    def timeline(self, name):
        stors = [i for i, line in enumerate(self.lines) if line[2] and line[3].upper().startswith("STOR ")
                 and name in line[3]]
        if not stors:
            return f"no STOR of {name} in the record"
        at = stors[0]

        def is_final(line):
            return not line[2] and len(line[3]) > 3 and line[3][:3].isdigit() and line[3][3] == " "

        # From the answer to the previous file's rename (or the line before the first data port) to the answer to
        # this file's rename.
        previous = [i for i in range(at) if self.lines[i][2] and self.lines[i][3][:4].upper() == "RNTO"]
        if previous:
            start = next((j for j in range(previous[-1] + 1, at) if is_final(self.lines[j])), previous[-1])
        else:
            ports = [i for i in range(at) if self.lines[i][2] and self.lines[i][3][:4].upper() in ("PASV", "EPSV")]
            start = max(0, (ports[0] if ports else at) - 1)
        rnto = next((j for j in range(at, len(self.lines)) if self.lines[j][2] and self.lines[j][3][:4].upper() == "RNTO"),
                    None)
        end = len(self.lines) - 1
        if rnto is not None:
            end = next((j for j in range(rnto + 1, len(self.lines)) if is_final(self.lines[j])), end)
        return self._span(start, end)

    def _span(self, start, end):
        t0 = self.lines[start][0]
        t1 = self.lines[end][0]
        events = []
        for t, _, from_client, text in self.lines[start:end + 1]:
            events.append((t, ("C  " if from_client else "S  ") + text))
        # The data connections of the span in full; TLS on the control connection, which no line shows, in the span.
        data_connections = {b[0] for b in self.bursts if b[1] == "data" and t0 <= b[3] <= t1}
        line_times = [line[0] for line in self.lines]
        for b in self.bursts:
            hidden = b[1] == "control" and t0 <= b[3] <= t1 and not any(abs(t - b[3]) < 0.0015 for t in line_times)
            if b[0] in data_connections or hidden:
                what = f"{b[1]}#{b[0]} {'up' if b[2] else 'down'} {b[5]} B"
                if b[4] - b[3] > 0.0005:
                    what += f" over {1000 * (b[4] - b[3]):.1f} ms"
                if b[6]:
                    what += " (end of stream)"
                events.append((b[3], "   " + what))
        events.sort(key=lambda e: e[0])
        waits = {round(w[1], 6): w for w in self.waits if t0 <= w[1] <= t1}
        out = [f"round trip {1000 * self.rtt:.0f} ms; times at the server's end of the link, from the first line"]
        marked = set()
        for t, text in events:
            note = ""
            # A wait ends with the first arrival of a burst: mark the line or data event that arrived with it.
            for key, w in waits.items():
                if key not in marked and abs(t - w[1]) < 0.0015 and (text.startswith("C") or " up " in text):
                    note = f"   <- waited {1000 * (w[1] - w[0]):.1f} ms: a round trip"
                    marked.add(key)
                    break
            out.append(f"{1000 * (t - t0):9.1f} ms  {text}{note}")
        out.append(f"waits in this span: {len(waits)}")
        return "\n".join(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    record = Record(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "--timeline":
        print(record.timeline(sys.argv[3]))
    elif len(sys.argv) > 2 and sys.argv[2] == "--setup":
        print(record.setup())
    else:
        print(record.summary())


if __name__ == "__main__":
    main()
