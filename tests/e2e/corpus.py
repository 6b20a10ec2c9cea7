#!/usr/bin/python3
"""corpus.py - the mixed mail corpus of the end-to-end tests and benchmark.

  corpus.py --out DIR --count N [--seed S] [--pop3-share F] [--sms-share F]

Writes N mails as DIR/<id>.eml (CRLF line ends, as an SMTP client sends
them), DIR/feed.tsv (one line per mail: via, envelope sender, recipients
joined by commas, file name; what the feeding side reads) and
DIR/manifest.jsonl, one JSON object per mail:
  id        "m0001"...; every subject carries "[<id>]", so each result mail,
            ignored file and ".bad" file can be traced to its mail
  kind      text | html | attach | sms | failfax | multi | malformed | loop | bounce
  via       smtp (through the mail server into SinkDrop) or pop3 (a mailbox)
  from      the envelope sender ("" for a bounce)
  rcpt      envelope recipients
  subject   the Subject header as written
  results   what must arrive at the sender for each fax or SMS recipient:
            [{"to": address, "subject": prefix + subject, "number": fax number}]
            or [{"to": address, "sms": number}], empty for loops
            and bounces (they end in SinkDrop/incoming/Ignored); for a malformed mail
            the results are what arrives when the mail can be read at all
  attachments  {file name: sha256 of the decoded bytes} of the mail
Fax numbers ending in 99 are the ones the fax server is told to fail
(faxsim --fail '.*99'). The same seed gives the same corpus.
"""
import argparse
import base64
import hashlib
import json
import os
import random

FAX = "fax.quorvel"
SMS = "sms.quorvel"


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def b64(data):
    s = base64.b64encode(data).decode()
    return "\n".join(s[i:i + 76] for i in range(0, len(s), 76))


def fax_number(rng, fail=False):
    n = "5551%05d" % rng.randrange(100000)
    return n[:-2] + "99" if fail else (n if not n.endswith("99") else n[:-2] + "42")


def make(rng, i, kind, via):
    mid = "m%04d" % i
    sender = "user%d@example.com" % rng.randrange(1, 40)
    subject = "%s report %d [%s]" % (kind.capitalize(), rng.randrange(1000), mid)
    attachments = {}
    results = []
    headers = ["From: Sender %s <%s>" % (mid, sender),
               "Date: Sat, 12 Dec 2026 10:%02d:00 +0000" % (i % 60),
               "Message-ID: <%s.%d@example.com>" % (mid, rng.randrange(10**9))]
    rcpt = []

    def fax_to(fail=False):
        number = fax_number(rng, fail)
        rcpt.append("%s@%s" % (number, FAX))
        results.append({"to": sender, "subject": ("Fax failed: " if fail else "Fax sent: ") + subject,
                        "number": number})

    text = "Hello,\n\nthis is mail %s, line %d.\n" % (mid, rng.randrange(100)) * rng.randrange(1, 4)
    if kind in ("text", "failfax", "multi", "loop", "bounce"):
        if kind == "multi":
            for _ in range(rng.randrange(2, 4)):
                fax_to(rng.random() < 0.3)
        elif kind == "bounce":
            rcpt.append("errors@" + FAX)
            sender = ""
            headers[0] = "From: Mail Delivery System <MAILER-DAEMON@example.net>"
            subject = "Undelivered Mail Returned to Sender [%s]" % mid
        elif kind == "loop":
            rcpt.append("%s@%s" % (fax_number(rng), FAX))
            sender = "fax@" + FAX
            headers[0] = "From: Fax <%s>" % sender
        else:
            fax_to(kind == "failfax")
        headers += ["Subject: " + subject, "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii"]
        body = text
    elif kind == "html":
        fax_to()
        boundary = "alt-%s" % mid
        headers += ["Subject: " + subject, "MIME-Version: 1.0",
                    'Content-Type: multipart/alternative; boundary="%s"' % boundary]
        body = ("--%s\nContent-Type: text/plain; charset=utf-8\n\n%s\n--%s\n"
                "Content-Type: text/html; charset=utf-8\n\n<html><body><p>%s</p><b>bold</b></body></html>\n"
                "--%s--\n") % (boundary, text, boundary, text.replace("\n", "<br>"), boundary)
    elif kind == "attach":
        fax_to()
        boundary = "mix-%s" % mid
        headers += ["Subject: " + subject, "MIME-Version: 1.0",
                    'Content-Type: multipart/mixed; boundary="%s"' % boundary]
        body = "--%s\nContent-Type: text/plain; charset=us-ascii\n\n%s\n" % (boundary, text)
        for n in range(rng.randrange(1, 3)):
            data = bytes(rng.randrange(256) for _ in range(rng.choice((300, 4000, 30000))))
            name = "doc%d-%s.pdf" % (n, mid)
            attachments[name] = hashlib.sha256(data).hexdigest()
            body += ("--%s\nContent-Type: application/pdf; name=\"%s\"\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"%s\"\n\n%s\n") % (boundary, name, name, b64(data))
        body += "--%s--\n" % boundary
    elif kind == "sms":
        number = "447700%06d" % rng.randrange(1000000)
        rcpt.append("%s@%s" % (number, SMS))
        results.append({"to": sender, "subject": None, "sms": number})
        headers += ["Subject: " + subject, "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii"]
        body = "Meet at %d o'clock [%s]\n" % (rng.randrange(1, 12), mid)
    else:  # malformed: readable or not, it must never be lost
        fax_to()
        flaw = rng.randrange(5)
        if flaw == 0:    # multipart without a boundary parameter
            headers += ["Subject: " + subject, "MIME-Version: 1.0", "Content-Type: multipart/mixed"]
            body = "--x\nContent-Type: text/plain\n\n" + text
        elif flaw == 1:  # broken base64 in an attachment, no closing boundary
            headers += ["Subject: " + subject, "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b"']
            body = ("--b\nContent-Type: text/plain\n\n%s\n--b\nContent-Type: application/octet-stream; name=x.bin\n"
                    "Content-Transfer-Encoding: base64\n\n!!!not*base64%%%%\n") % text
        elif flaw == 2:  # raw 8-bit bytes in the headers and a header line without a colon
            subject += " \u00e9t\u00e9"
            results[-1]["subject"] += " \u00e9t\u00e9"
            headers += ["Subject: " + subject, "this line has no colon", "MIME-Version: 1.0"]
            body = text
        elif flaw == 3:  # an unknown charset and transfer encoding
            headers += ["Subject: " + subject, "MIME-Version: 1.0",
                        "Content-Type: text/plain; charset=x-nonsense", "Content-Transfer-Encoding: x-unknown"]
            body = text
        else:            # deep nesting of empty multiparts
            headers += ["Subject: " + subject, "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="n0"']
            body = "".join('--n%d\nContent-Type: multipart/mixed; boundary="n%d"\n\n' % (d, d + 1) for d in range(30))
            body += "--n30\nContent-Type: text/plain\n\n" + text
    if via == "pop3":
        headers.insert(1, "To: " + ", ".join("<%s>" % r for r in rcpt))
    message = crlf("\n".join(headers) + "\n\n" + body)
    return {"id": mid, "kind": kind, "via": via, "from": sender, "rcpt": rcpt, "subject": subject,
            "results": results, "attachments": attachments}, message.encode("utf-8", "surrogateescape")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--out", required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--pop3-share", type=float, default=0.0)
    p.add_argument("--sms-share", type=float, default=0.0)
    p.add_argument("--kinds", default="text,html,attach,failfax,multi,malformed,loop,bounce",
                   help="comma-separated kinds to draw from (weights below)")
    a = p.parse_args()
    rng = random.Random(a.seed)
    weights = {"text": 30, "html": 20, "attach": 20, "failfax": 8, "multi": 8, "malformed": 8, "loop": 3, "bounce": 3}
    kinds = [k for k in a.kinds.split(",") if k in weights]
    os.makedirs(a.out, exist_ok=True)
    with open(os.path.join(a.out, "manifest.jsonl"), "w") as manifest, \
            open(os.path.join(a.out, "feed.tsv"), "w") as feed:
        for i in range(1, a.count + 1):
            if rng.random() < a.sms_share:
                kind = "sms"
            else:
                kind = rng.choices(kinds, [weights[k] for k in kinds])[0]
            # Loops and bounces come through the mail server only: a POP3
            # mailbox of the gateway holds mail for the pseudo-domains.
            via = "pop3" if kind not in ("loop", "bounce", "sms") and rng.random() < a.pop3_share else "smtp"
            entry, data = make(rng, i, kind, via)
            entry["file"] = entry["id"] + ".eml"
            with open(os.path.join(a.out, entry["file"]), "wb") as f:
                f.write(data)
            manifest.write(json.dumps(entry) + "\n")
            feed.write("\t".join([via, entry["from"], ",".join(entry["rcpt"]), entry["file"]]) + "\n")
    print("corpus: %d mails, seed %d, in %s" % (a.count, a.seed, a.out))


if __name__ == "__main__":
    main()
