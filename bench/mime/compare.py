"""Runs the cases of the MIME benchmark with both readers and prints the table.

Each case runs RUNS times per reader, alternating which goes first; both
readers get the same files and rounds and print "SECONDS LEAVES FAILURES
DIGEST". The leaves, failures and digest must agree between the readers and
between runs. Peak memory is the largest resident set of a run
(/usr/bin/time); "over start" is that less the resident set of the same
program reading one small mail once, which is mostly the program's code and
libraries, so it shows what the work itself costs. Exit code 1 when
anything disagrees.
    python3 compare.py --runs N --ours PROG --theirs PROG --cases FOLDER
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile

CORPUS = '/usr/lib/python3.11/test/test_email/data'

p = argparse.ArgumentParser()
p.add_argument('--runs', type=int, default=7)
p.add_argument('--ours', required=True)
p.add_argument('--theirs', required=True)
p.add_argument('--cases', required=True)
args = p.parse_args()
c = args.cases


def run(prog, rounds, files, lf):
    with tempfile.NamedTemporaryFile() as mem:
        cmd = ['/usr/bin/time', '-f', '%M', '-o', mem.name, prog] + (['--lf'] if lf else [])
        out = subprocess.run(cmd + ['--rounds', str(rounds)] + files, capture_output=True, text=True)
        fields = out.stdout.split()
        if len(fields) != 4:
            sys.exit('%s failed: %s %s' % (prog, out.stdout, out.stderr))
        return float(fields[0]), tuple(fields[1:]), int(open(mem.name).read().split()[-1])


def agreeing_corpus():
    """The corpus messages on which both readers agree (the others are the
    deliberate differences the differential test lists)."""
    files = sorted(glob.glob(os.path.join(CORPUS, 'msg_*.txt')))
    keep = [f for f in files
            if run(args.ours, 1, [f], True)[1] == run(args.theirs, 1, [f], True)[1]]
    return keep, len(files)


cases = [
    ('small-text x20000', 20000, [c + '/small.eml'], False),
    ('10000-small-mails', 1, sorted(glob.glob(c + '/small/*.eml')), False),
    ('base64-1MB x50', 50, [c + '/b64_1mb.eml'], False),
    ('base64-20MB x3', 3, [c + '/b64_20mb.eml'], False),
    ('base64-100MB', 1, [c + '/b64_100mb.eml'], False),
    ('5000-parts x10', 10, [c + '/parts5000.eml'], False),
    ('deep-nesting x2000', 2000, [c + '/deep.eml'], False),
]
if os.path.isdir(CORPUS):
    files, total = agreeing_corpus()
    cases.append(('real-world x200 (%d/%d)' % (len(files), total), 200, files, True))

start = {side: max(run(getattr(args, side), 1, [c + '/small.eml'], False)[2] for _ in range(3))
         for side in ('ours', 'theirs')}
bad = False
print('%-28s %8s %8s %8s  %8s %8s %8s  %6s  %9s %9s %6s  %9s %9s' % (
    'case', 'ours_med', 'min', 'max', 'gmime_med', 'min', 'max', 'ratio', 'ours_KB', 'gmime_KB', 'mem',
    'ours_over', 'gmime_over'))
ratios = []
for name, rounds, files, lf in cases:
    times = {'ours': [], 'theirs': []}
    mems = {'ours': [], 'theirs': []}
    results = set()
    for i in range(args.runs):
        order = ['ours', 'theirs'] if i % 2 == 0 else ['theirs', 'ours']
        for side in order:
            t, result, m = run(getattr(args, side), rounds, files, lf)
            times[side].append(t)
            mems[side].append(m)
            results.add(result)
    if len(results) != 1:
        bad = True
        print('%s: the readers disagree: %s' % (name, sorted(results)))
    o, g = times['ours'], times['theirs']
    ratio = statistics.median(o) / statistics.median(g)
    mem_ratio = max(mems['ours']) / max(mems['theirs'])
    ratios.append(ratio)
    print('%-28s %8.3f %8.3f %8.3f  %9.3f %8.3f %8.3f  %6.2f  %9d %9d %6.2f  %9d %9d' % (
        name, statistics.median(o), min(o), max(o), statistics.median(g), min(g), max(g), ratio,
        max(mems['ours']), max(mems['theirs']), mem_ratio,
        max(mems['ours']) - start['ours'], max(mems['theirs']) - start['theirs']))
    leaves, failures, _ = next(iter(results))
    if failures != '0':
        bad = True
        print('%s: %s files failed to load' % (name, failures))
print('start (one small mail): ours %d KB, GMime %d KB' % (start['ours'], start['theirs']))
print('time ratio (ours / GMime, medians): geometric mean %.2f, worst %.2f' % (
    statistics.geometric_mean(ratios), max(ratios)))
sys.exit(1 if bad else 0)
