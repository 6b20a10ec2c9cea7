#!/usr/bin/python3
"""account.py - accounts for every mail of a corpus (corpus.py) after it went
through the gateway, and prints the counts.

  account.py --corpus DIR --program DIR --sink DIR [--sink DIR]... [--kills N] [--quiet]

Per mail of the manifest, each expected result must have arrived at the sink
(parsed with Python's email package): one mail to the original sender,
envelope and To, with the subject "Fax sent: "/"Fax failed: " + the mail's
subject, the headers "X-Velt-Quorvel: FAX", "Precedence: bulk" and
"Errors-To: errors@fax.quorvel", and the fax server's report text for the
right number as its body, and a sent fax's result carries the mail's
attachments byte for byte (SHA-256); an SMS mail's report names the number and
the SMS is in the GSM simulator's outbox (--sim-outbox) with the mail's text. A mail
without such results must lie, whole, in SinkDrop/incoming/Ignored (loops,
bounces), as SinkDrop/incoming/*.bad (the intake's private folder), or as a
result job in in/undeliverable, each with a log
line of zqmta saying why. Without --kills every result arrives exactly once;
with --kills N (zqmta was killed N times on the way) a result may arrive
twice when its mail was in flight at a kill: a kill sends at most that one
mail again, so more than N duplicates in all is a fault.
With --sink-up the sink runs at the end, so a result in undeliverable is
still on its way (the upload thread's retry sends it), not accounted for.
Exit status 0 when every mail is accounted for, 1 otherwise (the faults
listed), 2 when the pipeline has not finished yet (--pending: results still
on their way are not faults).
"""
import argparse
import email
import email.policy
import glob
import hashlib
import json
import os
import re
import sys

ID = re.compile(rb"\[(m\d{4})\]")
ID16 = re.compile(r"\[(m\d{4})\]".encode("utf-16-le").replace(b"\\\x00", b"\\"))


def ids_in(data):
    found = set(m.decode() for m in ID.findall(data))
    for m in re.finditer(rb"\[\x00m\x00((?:\d\x00){4})\]\x00", data):
        found.add("m" + m.group(1).decode("utf-16-le"))
    return found


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def text_of(msg):
    """Every decoded text part of a parsed mail, joined."""
    out = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        charset = part.get_content_charset() or "utf-8"
        if payload.startswith(b"\xff\xfe"):
            out.append(payload.decode("utf-16", "replace"))
        else:
            out.append(payload.decode(charset if charset != "x-unknown" else "utf-8", "replace"))
    return "\n".join(out)


def load_sink(folders):
    mails = []
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "msg-*.eml"))):
            raw = read(path)
            env = read(path[:-4] + ".env").decode("utf-8", "replace")
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            body = text_of(msg)
            subject = str(msg.get("Subject", ""))
            ids = ids_in(subject.encode()) or ids_in(body.encode())
            hashes = set()
            for part in msg.walk():
                if not part.is_multipart() and part.get_filename():
                    hashes.add(hashlib.sha256(part.get_payload(decode=True) or b"").hexdigest())
            mails.append({"path": path, "env": env, "msg": msg, "subject": subject, "body": body, "ids": ids,
                          "hashes": hashes})
    return mails


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--corpus", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--sink", action="append", default=[])
    p.add_argument("--kills", type=int, default=0, help="how often zqmta was killed on the way")
    p.add_argument("--pending", action="store_true")
    p.add_argument("--quiet", action="store_true")
    p.add_argument("--sink-up", action="store_true",
                   help="the sink runs: results in undeliverable are still on their way (the retry sends them)")
    p.add_argument("--sim-outbox", help="the GSM simulator's outbox: SMS results must be there")
    a = p.parse_args()

    manifest = [json.loads(line) for line in open(os.path.join(a.corpus, "manifest.jsonl"))]
    sink = load_sink(a.sink)
    by_id = {}
    for m in sink:
        for i in m["ids"]:
            by_id.setdefault(i, []).append(m)
    drop = os.path.join(a.program, "SinkDrop", "incoming")
    kept = {}  # id -> [(place, path)]
    for place, pattern in (("Ignored", os.path.join(drop, "Ignored", "*")),
                           (".bad", os.path.join(drop, "*.bad")),
                           ("undeliverable", os.path.join(a.program, "in", "undeliverable", "*")),
                           ("unprocessed", os.path.join(a.program, "in", "unprocessed", "*"))):
        for path in glob.glob(pattern):
            for i in ids_in(read(path)):
                kept.setdefault(i, []).append((place, path))
    outbox = [read(x).decode("utf-8", "replace") for x in glob.glob(os.path.join(a.sim_outbox or "/nonexistent", "*"))]
    logs = ""
    for path in glob.glob(os.path.join(a.program, "logs", "*")) + glob.glob(os.path.join(a.program, "*.txt")):
        logs += read(path).decode("utf-8", "replace")

    counts = {"mails": len(manifest), "results expected": 0, "result mails": 0, "duplicates": 0,
              "Ignored": 0, ".bad": 0, "undeliverable": 0, "sms reports": 0, "attachments checked": 0}
    faults, pending = [], []
    for entry in manifest:
        mid = entry["id"]
        arrived = by_id.get(mid, [])
        places = kept.get(mid, [])
        counts["results expected"] += len(entry["results"])
        if not entry["results"]:
            if arrived:
                faults.append("%s (%s): a result mail arrived for a mail that must be ignored" % (mid, entry["kind"]))
            if not places:
                pending.append("%s (%s): not in SinkDrop/incoming/Ignored" % (mid, entry["kind"]))
            for place, path in places:
                counts[place] = counts.get(place, 0) + 1
            continue
        matched = 0
        for want in entry["results"]:
            hits = []
            for m in arrived:
                msg = m["msg"]
                if want.get("sms"):
                    ok = want["sms"] in m["body"] or want["sms"] in m["subject"]
                else:
                    ok = m["subject"] == want["subject"] and "fax to %s " % want["number"] in m["body"]
                if ok:
                    hits.append(m)
            for m in hits:
                msg = m["msg"]
                problems = []
                if "RCPT TO:<%s>" % want["to"] not in m["env"]:
                    problems.append("envelope %r" % m["env"])
                if want["to"] not in str(msg.get("To", "")):
                    problems.append("To %r" % str(msg.get("To", "")))
                if not want.get("sms"):
                    for name, value in (("X-Velt-Quorvel", "FAX"), ("Precedence", "bulk"),
                                        ("Errors-To", "errors@fax.quorvel")):
                        if str(msg.get(name, "")) != value:
                            problems.append("%s %r" % (name, msg.get(name)))
                    number = re.search(r"fax to (\S+) (was sent|could not be sent)", m["body"])
                    if not number or number.group(2) != ("was sent" if want["subject"].startswith("Fax sent")
                                                         else "could not be sent"):
                        problems.append("report text %r" % m["body"][:200])
                    # A sent fax comes back with the mail's attachments, byte for byte.
                    if want["subject"].startswith("Fax sent"):
                        missing = set(entry["attachments"].values()) - m["hashes"]
                        if missing:
                            problems.append("%d attachments missing or changed" % len(missing))
                        counts["attachments checked"] += len(entry["attachments"])
                elif a.sim_outbox and not any(want["sms"] in t and "[%s]" % mid in t for t in outbox):
                    problems.append("no SMS to %s with the mail's text at the GSM simulator" % want["sms"])
                if problems:
                    faults.append("%s: result %s: %s" % (mid, os.path.basename(m["path"]), "; ".join(problems)))
            if hits:
                matched += 1
                counts["result mails"] += 1
                counts["sms reports"] += bool(want.get("sms"))
                if len(hits) > 1:
                    counts["duplicates"] += len(hits) - 1
                    if not a.kills:
                        faults.append("%s: %d copies of %r" % (mid, len(hits), want.get("subject")))
        if matched == len(entry["results"]):
            continue
        if a.sink_up:
            places = [(place, path) for place, path in places if place != "undeliverable"]
        if places:
            for place, path in places:
                counts[place] = counts.get(place, 0) + 1
            if entry["kind"] not in ("malformed",) and not a.kills:
                faults.append("%s (%s): kept in %s" % (mid, entry["kind"], places))
            continue
        pending.append("%s (%s): %d of %d results arrived, not kept anywhere"
                       % (mid, entry["kind"], matched, len(entry["results"])))

    # Every kept mail has its log line: loops the loop check's line with the
    # sender, bounces the "errors" mailbox warning, ".bad" files a line with
    # their name, undeliverable results the upload thread's line.
    kinds = {e["id"]: e["kind"] for e in manifest}
    kept_ids = {place: set(i for i, places in kept.items() for pl, _ in places if pl == place)
                for place in ("Ignored", ".bad", "undeliverable")}
    loops = sum(1 for i in kept_ids["Ignored"] if kinds.get(i) == "loop")
    bounces = sum(1 for i in kept_ids["Ignored"] if kinds.get(i) == "bounce")
    if loops > logs.count("found possible loop mail with sender[fax@fax.quorvel]"):
        faults.append("%d loops in Ignored, fewer loop-check log lines" % loops)
    if bounces > logs.count("Mail found sent to 'errors' mailbox"):
        faults.append("%d bounces in Ignored, fewer \"errors\" mailbox log lines" % bounces)
    for i, places in kept.items():
        for place, path in places:
            name = os.path.basename(path)
            if place == ".bad" and name[:-4] not in logs:
                faults.append("%s: %s without a log line naming it" % (i, name))
    if kept_ids["undeliverable"] and "undeliverable" not in logs.lower():
        faults.append("results in undeliverable without a log line")
    if a.kills and counts["duplicates"] > a.kills:
        faults.append("%d duplicate result mails after %d kills: a kill sent more than the mail in flight again"
                      % (counts["duplicates"], a.kills))
    print("accounted: " + ", ".join("%s %d" % (k, v) for k, v in counts.items()))
    for line in faults + ([] if a.pending else pending):
        print("FAULT " + line)
    if faults or (pending and not a.pending):
        return 1
    if pending:
        if not a.quiet:
            print("pending: %d mails (first: %s)" % (len(pending), pending[0]))
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
