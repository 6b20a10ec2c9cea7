#!/usr/bin/env python3
"""check.py - account for every SMS of the soak (sms_soak_test.cpp).

Reads the plan (one job a line: job, sender, text, numbers separated by
","), the simulator's outbox (one file per SMS handed to the library, in
order: number, line, SendSMS result, text), the "smsout" CSV logs, the SMS
archive records and the report mails at the SMTP sink, and checks:

- every CSV line parses (Python's csv module) into 7 fields; every archive
  record is well-formed XML;
- every number was sent, with the job's text byte for byte, and has a CSV
  line and an archive record whose status is its outcome (the last digit
  of a number chose it: 1 fails late, 2 fails at once, else sent), or
  "Result unknown" for a number handed over before the kill, whose result
  died with zqmta, and not sent again (the one in hand at the kill, marked
  handed over before it went, may never have reached the library);
- every job has its report mail (a single report, or a summary for a job of
  several numbers) and every failed number of a summary is named in it;
- at most one SMS was sent twice, once before the kill and again after it
  (`--sent-at-kill` SMS were in the outbox when zqmta was killed): the one
  in hand when zqmta died.

Prints the counts. Exit status: 0 all accounted for, 1 a fault, 2 with
--pending when outcomes are still on their way and nothing is wrong yet.
"""
import argparse
import csv
import email
import email.policy
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET
from collections import defaultdict


def outcome(number):
    return {"1": "failed late", "2": "failed at once"}.get(number[-1], "sent")


def read_plan(path):
    jobs = []
    with open(path, encoding="utf-8", newline="\n") as f:
        for line in f:
            job, sender, text, numbers = line.rstrip("\n").split("\t")
            jobs.append({"job": job, "sender": sender, "text": text, "numbers": numbers.split(",")})
    return jobs


def read_outbox(folder):
    """The SMS in the order they were handed over: (index, number, text)."""
    sent = []
    for path in glob.glob(os.path.join(folder, "*.sms")):
        index = int(os.path.basename(path)[:-4])
        with open(path, "rb") as f:
            number, _line, _returned, text = f.read().decode("utf-8").split("\n", 3)
        sent.append((index, number, text[:-1] if text.endswith("\n") else text))
    return sorted(sent)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plan", required=True)
    ap.add_argument("--program", required=True)
    ap.add_argument("--outbox", required=True)
    ap.add_argument("--mails", required=True)
    ap.add_argument("--sent-at-kill", type=int, required=True)
    ap.add_argument("--pending", action="store_true")
    a = ap.parse_args()

    faults = []
    missing = []
    jobs = read_plan(a.plan)
    job_of = {}
    text_of = {}
    for j in jobs:
        for n in j["numbers"]:
            job_of[n] = j
            text_of[n] = j["text"]

    # The outbox: each number sent, with its text.
    sends = defaultdict(list)
    for index, number, text in read_outbox(a.outbox):
        if number not in job_of:
            faults.append(f"outbox {index}: unknown number {number}")
            continue
        if text != text_of[number]:
            faults.append(f"outbox {index}: {number} sent with another text: {text!r}")
        sends[number].append(index)

    # The CSV logs (the rolled one first).
    csv_rows = 0
    csv_status = defaultdict(list)
    logs = os.path.join(a.program, "logs")
    for name in ("smsout.1.csv", "smsout.csv"):
        path = os.path.join(logs, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f))
        if not rows or rows[0] != ["Date", "Time", "Sender", "Recipient", "Status", "Message", "Details"]:
            faults.append(f"{name}: header {rows[:1]}")
        for i, row in enumerate(rows[1:], 2):
            csv_rows += 1
            if len(row) != 7:
                faults.append(f"{name} line {i}: {len(row)} fields")
                continue
            number = row[3]
            if number not in job_of:
                faults.append(f"{name} line {i}: unknown recipient {number!r}")
                continue
            if row[2] != job_of[number]["sender"] or row[5] != text_of[number]:
                faults.append(f"{name} line {i}: sender or text of {number} differ: {row[2]!r} {row[5]!r}")
            csv_status[number].append(row[4])

    # The archive records.
    records = 0
    archived = defaultdict(list)
    for path in glob.glob(os.path.join(a.program, "archive", "**", "*"), recursive=True):
        # A record is written as "<uuid>.temp" and renamed to ".xml" when
        # whole: a ".temp" left by the kill is a record never committed.
        if not os.path.isfile(path) or path.endswith(".temp"):
            continue
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as e:
            faults.append(f"archive {path}: not well-formed: {e}")
            continue
        for item in root.iter("item"):
            if item.get("type") != "sms":
                continue
            records += 1
            number = (item.findtext("recipients") or "").strip()
            if number not in job_of:
                faults.append(f"archive {path}: unknown recipient {number!r}")
                continue
            if (item.findtext("message_text") or "") != text_of[number]:
                faults.append(f"archive {path}: text of {number} differs")
            archived[number].append(int(item.findtext("status_code") or -1))

    # The report mails, by the job named in their subject.
    mails = defaultdict(list)
    mail_count = 0
    for path in sorted(glob.glob(os.path.join(a.mails, "msg-*.eml"))):
        with open(path, "rb") as f:
            msg = email.message_from_bytes(f.read(), policy=email.policy.default)
        mail_count += 1
        subject = str(msg.get("subject", ""))
        found = re.search(r"soak job (\d{4})", subject)
        job = "soak" + found.group(1) if found else None
        if job is None:
            faults.append(f"mail {os.path.basename(path)}: subject {subject!r} names no job")
            continue
        content = ""
        for part in msg.walk():
            if part.is_multipart():
                continue
            data = part.get_payload(decode=True) or b""
            for codec in ("utf-8", "utf-16"):
                try:
                    content += data.decode(codec)
                    break
                except UnicodeDecodeError:
                    pass
        mails[job].append(content)

    # Every number and job accounted for.
    status_text = {"sent": "Sent", "failed late": "Not sent", "failed at once": "Not sent"}
    unknown = "Result unknown"
    counts = defaultdict(int)
    unknowns = []
    marked_unsent = []
    for j in jobs:
        if not mails.get(j["job"]):
            missing.append(f"{j['job']}: no report mail")
        for n in j["numbers"]:
            kind = outcome(n)
            counts[kind] += 1
            # The number in hand at the kill may have been marked handed
            # over and never reached the library: it is "Result unknown",
            # never sent.
            if not sends.get(n):
                if unknown in csv_status.get(n, []):
                    marked_unsent.append(n)
                else:
                    missing.append(f"{n}: never sent")
            # "Result unknown": handed over before the kill, never after.
            in_window = not sends.get(n) or max(sends[n]) <= a.sent_at_kill
            if unknown in csv_status.get(n, []):
                unknowns.append(n)
                if not in_window:
                    faults.append(f"{n}: result unknown, but handed over at {sends.get(n)} "
                                  f"({a.sent_at_kill} before the kill)")
            if not csv_status.get(n):
                missing.append(f"{n}: no CSV line")
            elif any(s not in (status_text[kind], unknown) for s in csv_status[n]):
                faults.append(f"{n} ({kind}): CSV status {csv_status[n]}")
            if not archived.get(n):
                missing.append(f"{n}: no archive record")
            elif any(s != (1 if kind == "sent" else 0) and not (s == 0 and n in unknowns) for s in archived[n]):
                faults.append(f"{n} ({kind}): archive status {archived[n]}")
            failed = kind != "sent" or n in unknowns
            if len(j["numbers"]) > 1 and failed and mails.get(j["job"]) and \
                    not any(n in m for m in mails[j["job"]]):
                faults.append(f"{n}: failed, but not named in the summary of {j['job']}: "
                              f"{mails[j['job']][0][:600]!r}")
    leftover = glob.glob(os.path.join(a.program, "out", "sms", "*.sfm"))
    if leftover:
        missing.append(f"{len(leftover)} jobs still in out/sms")

    # Sent twice: only across the kill.
    twice = {n: idx for n, idx in sends.items() if len(idx) > 1}
    twice_jobs = sorted({job_of[n]["job"] for n in twice})
    for n, idx in twice.items():
        before = [i for i in idx if i <= a.sent_at_kill]
        if len(before) != 1 or len(idx) != 2:
            faults.append(f"{n}: sent {len(idx)} times, {len(before)} before the kill: {idx}")
    if len(marked_unsent) > 1:
        faults.append(f"{len(marked_unsent)} numbers marked handed over and never sent, more than the one in "
                      f"hand at the kill: {marked_unsent}")
    if len(twice) > 1:
        faults.append(f"{len(twice)} numbers sent twice, more than the one in hand at the kill: {sorted(twice)}")
    # The kill's window: jobs with SMS handed over both before and after it.
    window = sorted({job_of[n]["job"] for n, idx in sends.items()
                     if min(idx) <= a.sent_at_kill < max(idx)})

    if a.pending and missing:
        print(f"pending: {len(missing)} outcomes to come, e.g. {missing[0]}")
        return 2
    print(f"sms soak: {len(jobs)} jobs, {len(job_of)} numbers "
          f"({counts['sent']} sent, {counts['failed late']} failed late, {counts['failed at once']} failed at once)")
    print(f"sms soak: {sum(len(v) for v in sends.values())} SMS handed to the library, "
          f"{a.sent_at_kill} before the kill")
    print(f"sms soak: {csv_rows} CSV lines, {records} archive records, {mail_count} report mails")
    print(f"sms soak: sent twice: {len(twice)} numbers of {len(twice_jobs)} jobs {twice_jobs}; "
          f"jobs sent across the kill: {len(window)} {window}")
    print(f"sms soak: result unknown (awaited at the kill, not sent again): {len(unknowns)} {unknowns[:10]}")
    for line in (faults + missing)[:40]:
        print("FAULT: " + line)
    return 1 if faults or missing else 0


if __name__ == "__main__":
    sys.exit(main())
