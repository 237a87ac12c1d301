#!/usr/bin/python3
"""Shows the program at work without a real server: starts an FTP server on 127.0.0.1 with a throw-away user,
makes a folder of sample catalogs, copies the built program into a demo folder with a data.ini for that server,
and opens it. When the program is closed the server stops and the uploaded files are listed.

With --prepare-only DIR it sets everything up in DIR, prints the paths as "name=value" lines followed by "ready",
and keeps the server running until its standard input is closed (used by the tests)."""

import argparse
import os
import secrets
import shutil
import string
import subprocess
import sys
import tempfile
import zipfile
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
PROGRAM_NAME = "vetrolist"
# A file in the sample folder whose name is in no list of catalog names: the program must not offer it.
UNLISTED_NAME = "readme.txt"


@dataclass
class Demo:
    base: Path
    program: Path  # the copy the demo opens; its data.ini lies beside it
    ini: Path
    local: Path  # the sample catalogs (DirLocal)
    remote: Path  # where the server stores what is uploaded (DirFtp under the server's root)
    port: int
    server: subprocess.Popen

    def lines(self):
        return [f"base={self.base}", f"program={self.program}", f"ini={self.ini}", f"local={self.local}",
                f"remote={self.remote}", f"port={self.port}", f"server_pid={self.server.pid}"]


def program_defaults(demo_ini):
    """The default remote folder and list of file names, as the program itself has them."""
    out = subprocess.run([str(demo_ini), "defaults"], check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def catalog_names(filter_text):
    return [name.strip() for name in filter_text.split(",") if name.strip()]


def make_catalogs(folder, names):
    """Small real zip archives under the catalog names, of different sizes so the progress bar has work to show."""
    folder.mkdir(parents=True)
    for number, name in enumerate(names):
        rows = ["Индекс;Название;Цена за месяц"]
        rows += [f"{10000 + number * 1000 + i};Издание № {i};{100 + 7 * i}.00" for i in range(200)]
        with zipfile.ZipFile(folder / name, "w") as archive:
            archive.writestr("catalog.csv", "\n".join(rows).encode("utf-8"), zipfile.ZIP_DEFLATED)
            archive.writestr("cover.bin", secrets.token_bytes(48 * 1024 >> number), zipfile.ZIP_STORED)
    (folder / UNLISTED_NAME).write_text("Not a catalog: the program lists only the names of its list.\n")


def start_server(root, user, password, log, lifetime):
    """Starts the server process; it stops when our end of its standard input closes, even if we are killed."""
    server = subprocess.Popen(
        ["/usr/bin/python3", str(HERE / "demo_ftpd.py"), "--root", str(root), "--user", user,
         "--lifetime", str(lifetime), "--log", str(log)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    server.stdin.write(password + "\n")
    server.stdin.flush()
    port_line = server.stdout.readline().strip()
    if not port_line.isdigit():
        server.kill()
        server.wait()
        sys.exit(f"demo: the FTP server did not start (see {log})")
    return server, int(port_line)


def stop_server(server):
    server.stdin.close()
    try:
        server.wait(timeout=5)
    except subprocess.TimeoutExpired:
        server.terminate()  # by its own PID: nothing else is touched
        server.wait()


def write_ini(demo_ini, ini, values):
    text = "".join(f"{key}={value}\n" for key, value in values.items())
    if subprocess.run([str(demo_ini), "write", str(ini)], input=text, text=True).returncode != 0:
        sys.exit(f"demo: could not write {ini}")


def prepare(base, build, lifetime):
    demo_ini = build / "src" / "demo_ini"
    built_program = build / "src" / PROGRAM_NAME
    for needed in (demo_ini, built_program):
        if not needed.is_file():
            sys.exit(f"demo: {needed} is missing; build first (bash scripts/build.sh)")

    defaults = program_defaults(demo_ini)
    remote_dir = defaults["DirFtp"]
    names = catalog_names(defaults["FileFilter"])

    local = base / "catalogs"
    make_catalogs(local, names)
    server_root = base / "ftp-root"
    remote = server_root / remote_dir.strip("/")
    remote.mkdir(parents=True, exist_ok=True)

    app = base / "app"
    app.mkdir()
    program = app / PROGRAM_NAME
    shutil.copy2(built_program, program)

    user = "demo" + secrets.token_hex(3)
    alphabet = string.ascii_letters + string.digits
    password = "".join(secrets.choice(alphabet) for _ in range(14))
    server, port = start_server(server_root, user, password, base / "ftp.log", lifetime)
    try:
        ini = app / "data.ini"
        write_ini(demo_ini, ini, {
            "IPftp": f"127.0.0.1:{port}",
            "UserFtp": user,
            "PassFtp": password,
            "DirFtp": remote_dir,
            "FileFilter": defaults["FileFilter"],
            "Passiv": "1",
            "DirLocal": str(local),
        })
    except BaseException:
        stop_server(server)
        raise
    return Demo(base, program, ini, local, remote, port, server)


def report(demo):
    uploaded = sorted(p for p in demo.remote.iterdir() if p.is_file())
    print(f"\nUploaded files are in {demo.remote}:")
    if not uploaded:
        print("  (none: tick files on the first page and press \"Выгрузить\")")
    for path in uploaded:
        original = demo.local / path.name
        same = original.is_file() and original.read_bytes() == path.read_bytes()
        print(f"  {path.name}  {path.stat().st_size} bytes  {'same as' if same else 'DIFFERS from'} {original}")
    print(f"The demo folder {demo.base} is kept; delete it when done.")


def run_demo(args):
    if not any(os.environ.get(v) for v in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")):
        sys.exit("demo: no display. Run it in a desktop session (or under xvfb-run for a window nobody sees).")
    base = Path(tempfile.mkdtemp(prefix="vetrolist-demo-"))
    demo = prepare(base, args.build, args.lifetime)
    print(f"FTP server: 127.0.0.1:{demo.port}, serving {demo.remote.parent} (log: {base / 'ftp.log'})")
    print(f"Sample catalogs: {demo.local}")
    print(f"Program: {demo.program} with {demo.ini}")
    print("Tick the catalogs on the first page and press \"Выгрузить\"; close the window to end the demo.")
    try:
        subprocess.run([str(demo.program)], cwd=demo.program.parent)
    finally:
        stop_server(demo.server)
    report(demo)


def prepare_only(args):
    base = args.prepare_only.resolve()
    if base.exists() and any(base.iterdir()):
        sys.exit(f"demo: {base} is not empty")
    base.mkdir(parents=True, exist_ok=True)
    demo = prepare(base, args.build, args.lifetime)
    print("\n".join(demo.lines() + ["ready"]), flush=True)
    try:
        sys.stdin.read()  # until the caller closes it or ends
    finally:
        stop_server(demo.server)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=REPO / "build", help="build folder (default: build/)")
    parser.add_argument("--prepare-only", type=Path, metavar="DIR", help="set up in DIR and wait; open nothing")
    parser.add_argument("--lifetime", type=float, default=4 * 3600,
                        help="seconds after which the server stops on its own (default: 4 hours)")
    args = parser.parse_args()
    args.build = args.build.resolve()
    if args.prepare_only:
        prepare_only(args)
    else:
        run_demo(args)


if __name__ == "__main__":
    main()
