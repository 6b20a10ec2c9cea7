#!/usr/bin/python3
"""smtp_server.py - the SMTP server of the mail client's integration tests, and
the SMTP sink of the demo that run.sh starts (scripts/demo.sh).

Listens on 127.0.0.1 only. Every accepted message is recorded byte for byte
(after the one un-stuffing of the SMTP transfer) in the output folder:
  msg-NNNN.eml   the message data as received
  msg-NNNN.env   "MAIL FROM:<a>" and one "RCPT TO:<b>" line per accepted recipient
Both are written under a temporary name and renamed before the server answers
the final dot, so a client that saw "250" finds them complete.
auth.log gets one line "<mechanism> <user>" per successful authentication.

Options:
  --port N                 port to listen on (0: any free port)
  --port-file FILE         once listening, write the port there (atomically)
  --reuse-port             share the port with other sockets of this user that
                           ask for the same (SO_REUSEPORT), so a test can hold
                           it closed while the server is away
  --out DIR                folder for the recorded messages
  --tls none|starttls|implicit, --cert FILE, --key FILE
  --auth USER:PASSWORD     require authentication (PLAIN, LOGIN, CRAM-MD5)
  --auth-exclude MECH      do not offer this mechanism (repeatable)
  --refuse ADDR=CODE       refuse this recipient with 451 or 550 (repeatable)
  --reject-data TEXT=CODE  answer the final dot with CODE when the data holds TEXT
  --cut-data TEXT          close the connection during DATA when a line holds TEXT
                           (the other messages are kept as usual)
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import os
import secrets
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--port-file")
    p.add_argument("--reuse-port", action="store_true")
    p.add_argument("--out", required=True)
    p.add_argument("--tls", default="none", choices=["none", "starttls", "implicit"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth")
    p.add_argument("--auth-exclude", action="append", default=[])
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--reject-data", action="append", default=[])
    p.add_argument("--cut-data", action="append", default=[])
    return p.parse_args()


ARGS = parse_args()
REFUSE = {a.split("=", 1)[0].lower(): a.split("=", 1)[1] for a in ARGS.refuse}
REJECT_DATA = [(r.rsplit("=", 1)[0].encode(), r.rsplit("=", 1)[1]) for r in ARGS.reject_data]
CUT_DATA = [c.encode() for c in ARGS.cut_data]
USER, PASSWORD = (ARGS.auth.split(":", 1) if ARGS.auth else (None, None))
# Numbering goes on after the messages already in the folder (a demo run
# after an earlier one), so none is replaced.
COUNTER = [max([int(n[4:8]) for n in os.listdir(ARGS.out)
                if n.startswith("msg-") and n.endswith(".eml") and n[4:8].isdigit()] or [0])]


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


def store(envelope, data):
    """Keep one accepted message as msg-NNNN.env (its envelope) and .eml."""
    COUNTER[0] += 1
    base = os.path.join(ARGS.out, "msg-%04d" % COUNTER[0])
    sender = "" if envelope.mail_from == "<>" else envelope.mail_from
    env = "MAIL FROM:<%s>\n" % sender
    env += "".join("RCPT TO:<%s>\n" % r for r in envelope.rcpt_tos)
    write_atomic(base + ".env", env.encode())
    write_atomic(base + ".eml", data)


def log_auth(mechanism, user):
    with open(os.path.join(ARGS.out, "auth.log"), "a") as f:
        f.write("%s %s\n" % (mechanism, user))


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        code = REFUSE.get(address.lower())
        if code:
            return "%s Recipient refused by test server" % code
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        for text, code in REJECT_DATA:
            if text in data:
                return "%s Message rejected by test server" % code
        store(envelope, data)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login.decode() == USER and auth_data.password.decode() == PASSWORD)
    if ok:
        log_auth(mechanism, USER)
    return AuthResult(success=ok, handled=False)


class TestSMTP(SMTP):
    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s@localhost>" % secrets.token_hex(8)
        answer = await self.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False)
        user, _, digest = answer.decode().rpartition(" ")
        want = hmac.new(PASSWORD.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = user == USER and hmac.compare_digest(digest, want)
        if ok:
            log_auth("CRAM-MD5", user)
        return AuthResult(success=ok, handled=False)

    async def smtp_DATA(self, arg):
        if CUT_DATA and self.envelope.rcpt_tos:
            # Read the data ourselves so the connection can be cut in the middle.
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            lines = []
            while True:
                line = await self._reader.readuntil(b"\r\n")
                if any(c in line for c in CUT_DATA):
                    self.transport.close()
                    return
                if line == b".\r\n":
                    break
                lines.append(line[1:] if line.startswith(b".") else line)
            store(self.envelope, b"".join(lines))
            await self.push("250 Message accepted")
            self._set_post_data_state()
            return
        await super().smtp_DATA(arg)


def main():
    context = None
    if ARGS.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(ARGS.cert, ARGS.key)

    def factory():
        kwargs = dict(hostname="test.smtp.local", auth_require_tls=False)
        if USER is not None:
            kwargs.update(auth_required=True, authenticator=authenticator,
                          auth_exclude_mechanism=ARGS.auth_exclude)
        if ARGS.tls == "starttls":
            kwargs.update(tls_context=context, require_starttls=False)
        return TestSMTP(Handler(), **kwargs)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=ARGS.port, reuse_port=ARGS.reuse_port,
        ssl=context if ARGS.tls == "implicit" else None))
    if ARGS.port_file:
        write_atomic(ARGS.port_file, b"%d\n" % server.sockets[0].getsockname()[1])
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
