#!/usr/bin/python3
"""Update FTP server for tests and the demo (runs with Debian's /usr/bin/python3 and pyftpdlib).

Serves ROOT on 127.0.0.1 (port 0: a free port) and prints "listening 127.0.0.1:PORT" as its
first line; runs until SIGTERM or SIGINT.

Accounts (one password for both, read from --password-file or $QX_FTP_PASSWORD, never from the
command line):
  pexonpm   read-only, the whole tree
  pexonlog  may store only under /LOG/POS (and below); reads nothing

Faults:
  --refuse-logon         every logon fails (530)
  --missing NAME         a file of that name (any folder) is answered as missing (550)
  --drop-after N         the data connection of a download ends after N bytes
  --throttle BPS         data connections send and receive at most BPS bytes a second
  --refuse-stor N        the first N STOR commands are refused (451)
  --stall NAME           a RETR of a file of that name (any folder) is never answered: the client
                         waits until it gives up or goes away

--record FILE appends one line per command received: "SESSION COMMAND ARGUMENT", where SESSION
counts the control connections from 1; the argument of PASS is written as "****".
"""

import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

DOWNLOAD_ACCOUNT = "pexonpm"
UPLOAD_ACCOUNT = "pexonlog"
UPLOAD_FOLDER = os.path.join("LOG", "POS")


class Authorizer(DummyAuthorizer):
    refuse = False

    def validate_authentication(self, username, password, handler):
        if self.refuse:
            raise AuthenticationFailed("logon refused")
        DummyAuthorizer.validate_authentication(self, username, password, handler)


class LimitedProducer:
    """Hands out a file's data until `limit` bytes have gone, then ends the transfer early."""

    def __init__(self, inner, limit):
        self.inner = inner
        self.left = limit

    def more(self):
        if self.left <= 0:
            return b""
        data = self.inner.more()
        data = data[: self.left]
        self.left -= len(data)
        return data


class Handler(FTPHandler):
    record = None
    missing = ()
    drop_after = None
    refuse_stor = 0
    stall = ()
    sessions = 0

    def on_connect(self):
        Handler.sessions += 1
        self.session = Handler.sessions

    def pre_process_command(self, line, cmd, arg):
        if self.record:
            shown = "****" if cmd == "PASS" else (arg or "")
            with open(self.record, "a", encoding="utf-8", errors="backslashreplace") as out:
                out.write("%d %s %s\n" % (self.session, cmd, shown))
        FTPHandler.pre_process_command(self, line, cmd, arg)

    def _missing(self, path):
        return os.path.basename(path) in self.missing

    def ftp_SIZE(self, path):
        if self._missing(path):
            self.respond("550 No such file or directory.")
            return None
        return FTPHandler.ftp_SIZE(self, path)

    def ftp_RETR(self, file):
        if self._missing(file):
            self.respond("550 No such file or directory.")
            return None
        if os.path.basename(file) in self.stall:
            return None
        return FTPHandler.ftp_RETR(self, file)

    def ftp_STOR(self, file, mode="w"):
        if Handler.refuse_stor > 0:
            Handler.refuse_stor -= 1
            self.respond("451 Requested action aborted: local error in processing.")
            return None
        return FTPHandler.ftp_STOR(self, file, mode)

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd == "RETR" and isproducer and self.drop_after is not None:
            data = LimitedProducer(data, self.drop_after)
        FTPHandler.push_dtp_data(self, data, isproducer, file, cmd)


def read_password(path):
    if path:
        with open(path, "r", encoding="utf-8") as f:
            return f.readline().rstrip("\r\n")
    return os.environ.get("QX_FTP_PASSWORD", "")


def main():
    parser = argparse.ArgumentParser(description="update FTP server for tests")
    parser.add_argument("--root", required=True, help="folder served as /")
    parser.add_argument("--password-file", help="file whose first line is the password")
    parser.add_argument("--record", help="append every command received to this file")
    parser.add_argument("--refuse-logon", action="store_true")
    parser.add_argument("--missing", action="append", default=[])
    parser.add_argument("--drop-after", type=int)
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--refuse-stor", type=int, default=0)
    parser.add_argument("--stall", action="append", default=[])
    args = parser.parse_args()

    password = read_password(args.password_file)
    if not password:
        print("ftpserver: no password (--password-file or QX_FTP_PASSWORD)", file=sys.stderr)
        return 2
    root = os.path.abspath(args.root)
    os.makedirs(os.path.join(root, UPLOAD_FOLDER), exist_ok=True)

    authorizer = Authorizer()
    authorizer.refuse = args.refuse_logon
    authorizer.add_user(DOWNLOAD_ACCOUNT, password, root, perm="elr")
    authorizer.add_user(UPLOAD_ACCOUNT, password, root, perm="el")
    authorizer.override_perm(UPLOAD_ACCOUNT, os.path.join(root, UPLOAD_FOLDER), perm="elw", recursive=True)

    dtp = ThrottledDTPHandler
    dtp.read_limit = args.throttle
    dtp.write_limit = args.throttle
    Handler.authorizer = authorizer
    Handler.dtp_handler = dtp
    Handler.record = os.path.abspath(args.record) if args.record else None
    Handler.missing = tuple(args.missing)
    Handler.drop_after = args.drop_after
    Handler.refuse_stor = args.refuse_stor
    Handler.stall = tuple(args.stall)
    Handler.banner = "update server ready"
    Handler.passive_ports = None

    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("listening 127.0.0.1:%d" % server.address[1], flush=True)

    def stop(signum, frame):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(handle_exit=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
