#!/usr/bin/python3
"""Runs a command as a default container runs it: without CAP_SYS_ADMIN, so that no mount namespace can be made.
Takes the capability out of the bounding set, which root's next program then cannot have."""

import ctypes
import os
import sys

PR_CAPBSET_DROP = 24
CAP_SYS_ADMIN = 21

if os.geteuid() == 0 and ctypes.CDLL(None, use_errno=True).prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0:
    sys.exit(f"cannot drop CAP_SYS_ADMIN: {os.strerror(ctypes.get_errno())}")
os.execvp(sys.argv[1], sys.argv[1:])
