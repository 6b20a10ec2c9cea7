# Generates the synthetic cases of the MIME benchmark into the given folder.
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


def attachment(size):
    data = bytes(rnd.getrandbits(8) for _ in range(65536)) * (size // 65536 + 1)
    b64 = base64.encodebytes(data[:size]).decode('ascii')
    return (head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\nSee attached.\n'
            '--b\nContent-Type: application/octet-stream; name="a.bin"\nContent-Transfer-Encoding: base64\n\n'
            + b64 + '--b--\n')


write('b64_1mb.eml', attachment(1 << 20))
write('b64_20mb.eml', attachment(20 << 20))
parts = ''.join('--b\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\npart %d caf=E9\n' % i
                for i in range(200))
write('parts200.eml', head + 'Content-Type: multipart/mixed; boundary="b"\n\n' + parts + '--b--\n')
deep = head
for i in range(50):
    deep += 'Content-Type: multipart/mixed; boundary="d%d"\n\n--d%d\n' % (i, i)
deep += 'Content-Type: text/plain\n\ninnermost\n'
for i in reversed(range(50)):
    deep += '--d%d--\n' % i
write('deep.eml', deep)
