"""Generates the synthetic cases of the MIME benchmark into the given folder.

All mail has CR LF line ends, so both readers see the same bytes in every
decoded body.
    python3 make_cases.py FOLDER
"""
import base64
import os
import random
import sys

out = sys.argv[1]
rnd = random.Random(7)


def write(name, text):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(text.encode('latin-1').replace(b'\n', b'\r\n'))


head = 'From: a@example.com\nTo: b@example.com\nSubject: bench\nMIME-Version: 1.0\n'
write('small.eml', head + 'Content-Type: text/plain; charset=us-ascii\n\n' + 'Hello, this is a short text mail.\n' * 5)

pattern = bytes(rnd.getrandbits(8) for _ in range(65536))


def attachment(size):
    data = pattern * (size // len(pattern) + 1)
    b64 = base64.encodebytes(data[:size]).decode('ascii')
    return (head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\nSee attached.\n'
            '--b\nContent-Type: application/octet-stream; name="a.bin"\nContent-Transfer-Encoding: base64\n\n'
            + b64 + '--b--\n')


write('b64_1mb.eml', attachment(1 << 20))
write('b64_20mb.eml', attachment(20 << 20))
write('b64_100mb.eml', attachment(100 << 20))

parts = ''.join('--b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\npart %d caf=E9\n' % i
                for i in range(5000))
write('parts5000.eml', head + 'Content-Type: multipart/mixed; boundary="b"\n\n' + parts + '--b--\n')

deep = head
for i in range(50):
    deep += 'Content-Type: multipart/mixed; boundary="d%d"\n\n--d%d\n' % (i, i)
deep += 'Content-Type: text/plain\n\ninnermost\n'
for i in reversed(range(50)):
    deep += '--d%d--\n' % i
write('deep.eml', deep)

# 10,000 small mails of a few kinds: text, quoted-printable, a small
# attachment.
os.makedirs(os.path.join(out, 'small'), exist_ok=True)
for i in range(10000):
    kind = i % 3
    if kind == 0:
        text = head + 'Content-Type: text/plain\n\nMail number %d.\nRegards\n' % i
    elif kind == 1:
        text = (head + 'Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n'
                'Gr=FC=DFe number %d, a line that is long enough to need a soft break in its=\n middle.\n' % i)
    else:
        text = (head + 'Content-Type: multipart/mixed; boundary="s%d"\n\n--s%d\nContent-Type: text/plain\n\nsee file\n'
                '--s%d\nContent-Type: application/pdf; name="f%d.pdf"\nContent-Transfer-Encoding: base64\n\n%s--s%d--\n'
                % (i, i, i, i, base64.encodebytes(pattern[i % 1000:i % 1000 + 2000]).decode('ascii'), i))
    write(os.path.join('small', 'm%05d.eml' % i), text)
