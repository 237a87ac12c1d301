#!/usr/bin/python3
"""vsftpd for bench/wan.sh: the tests' vsftpd fixture (tests/support/vsftpd_runner.py: a virtual user, 127.0.0.1 on a
free port, TLS required for the log-in and every data connection, which must reuse the control connection's TLS
session), or with --plain first the same server with TLS off. The runner's own arguments follow; it prints the port
and serves until its standard input closes. Needs root."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import vsftpd_runner  # noqa: E402


def without_tls(server_config):
    """The runner's configuration with TLS switched off and nothing else changed."""
    def config(*args, **kwargs):
        path = server_config(*args, **kwargs)
        with open(path) as f:
            lines = [line for line in f.read().split("\n") if line and not line.startswith("ssl_enable=")]
        vsftpd_runner.write(path, "\n".join(lines + ["ssl_enable=NO", ""]), 0o600)
        return path
    return config


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--plain":
        del sys.argv[1]
        vsftpd_runner.server_config = without_tls(vsftpd_runner.server_config)
    vsftpd_runner.main()
