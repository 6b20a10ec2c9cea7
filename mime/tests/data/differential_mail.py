"""Writes the generated mail of the differential test into a folder.

Each message holds one case where readers of mail from the field go
wrong: a header block without its empty line, the last line break of a
body, unpadded Base64, boundaries that differ only in case, a huge header
field, folded parameters, attached messages, encoded words inside words,
line ends of every kind.
    python3 differential_mail.py FOLDER
"""
import base64
import os
import random
import sys

out = sys.argv[1]
rnd = random.Random(12)
head = 'From: a@example.com\nTo: b@example.com\nSubject: case\nMIME-Version: 1.0\n'


def write(name, text, eol='\r\n'):
    data = text.encode('latin-1') if isinstance(text, str) else text
    with open(os.path.join(out, name + '.eml'), 'wb') as f:
        f.write(data.replace(b'\n', eol.encode('ascii')))


def blob(size):
    return bytes(rnd.getrandbits(8) for _ in range(size))


def b64(data):
    return base64.encodebytes(data).decode('ascii')


# The header block ends at a line that is neither a field nor a
# continuation: that line is the first line of the body.
write('header_without_empty_line', 'From: a@example.com\nSubject: no gap\nThis line is body.\nSo is this.\n')
write('header_without_empty_line_multipart',
      head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n'
      'first body line, no empty line before it\nsecond\n--b--\n')

# Every byte of a single-part body is content, its last line break too.
for eol, tag in (('\r\n', 'crlf'), ('\n', 'lf'), ('\r', 'cr')):
    write('text_final_line_break_' + tag, head + 'Content-Type: text/plain\n\nline1\nline2\n', eol)
write('text_without_final_line_break', head + 'Content-Type: text/plain\n\nline1\nline2')
write('text_trailing_empty_lines', head + 'Content-Type: text/plain\n\nline1\n\n\n')
write('text_empty_body', head + 'Content-Type: text/plain\n\n')
write('text_no_body', head + 'Content-Type: text/plain\n')

# Base64 without its padding, and with stray characters and odd lines.
for tail in ('QUJDRA', 'QUJDREU', 'QUJDREVG', 'QUJDRA=', 'QU\nJD\nRA', 'QUJD RA'):
    name = 'base64_' + ''.join(c if c.isalnum() else '_' for c in tail)
    write(name, head + 'Content-Type: application/octet-stream; name="x.bin"\nContent-Transfer-Encoding: base64\n\n'
          + tail + '\n')
write('base64_binary_lines',
      head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: application/octet-stream\n'
      'Content-Transfer-Encoding: base64\n\n' + b64(blob(5000)) + '--b--\n')

# Boundaries are case-sensitive: "Zz" inside "zZ".
write('boundary_case_nested',
      head + 'Content-Type: multipart/mixed; boundary="zZ"\n\n--zZ\nContent-Type: multipart/alternative; boundary="Zz"\n\n'
      '--Zz\nContent-Type: text/plain\n\ninner one\n--Zz\nContent-Type: text/html\n\n<p>inner two</p>\n--Zz--\n'
      '--zZ\nContent-Type: application/octet-stream; name="after.bin"\nContent-Transfer-Encoding: base64\n\n'
      + b64(blob(300)) + '--zZ--\n')
write('boundary_prefix_of_other',
      head + 'Content-Type: multipart/mixed; boundary="ab"\n\n--ab\nContent-Type: text/plain\n\none\n--abc\nstill one\n'
      '--ab\nContent-Type: text/plain\n\ntwo\n--ab--\n')
# A delimiter followed by text is a boundary line when no boundary matches
# the line exactly: the closing line ends the last part before its epilogue,
# the separator opens the next part.
write('boundary_close_then_text',
      head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\none\n'
      '--b\nContent-Type: text/html\nContent-Transfer-Encoding: base64\n\nPGI+aGk8L2I+\n'
      '--b--This is the epilogue\nR0lGODlhAQABAAAAACw=\n')
write('boundary_separator_then_text',
      head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\none\n'
      '--b  next part\nContent-Type: application/octet-stream; name="two.bin"\nContent-Transfer-Encoding: base64\n\n'
      + b64(blob(50)) + '--b--\n')

# One enormous field does not cost the fields after it.
write('huge_subject_multipart',
      'From: a@example.com\nSubject: ' + 'x' * (2 << 20) + '\nMIME-Version: 1.0\n'
      'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\nbody\n'
      '--b\nContent-Type: application/octet-stream; name="kept.bin"\nContent-Transfer-Encoding: base64\n\n'
      + b64(blob(1000)) + '--b--\n')
write('huge_folded_field',
      'From: a@example.com\nX-Long: start\n' + ' more words here\n' * 100000 + 'MIME-Version: 1.0\n'
      'Content-Type: text/plain; charset=us-ascii\n\nbody after a long field\n')

# Folded parameters: the fold's white space stays.
write('folded_file_name',
      head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: application/octet-stream;\n'
      '\tname="folded\n\tname.bin"\nContent-Disposition: attachment;\n\tfilename="folded\n\tname.bin"\n'
      'Content-Transfer-Encoding: base64\n\n' + b64(blob(100)) + '--b--\n')

# Attached messages are parsed into their parts.
inner = ('From: c@example.com\nSubject: inner\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="in"\n\n'
         '--in\nContent-Type: text/plain\n\ninner text\n--in\nContent-Type: image/png; name="p.png"\n'
         'Content-Transfer-Encoding: base64\n\n' + b64(blob(700)) + '--in--\n')
write('forwarded_message',
      head + 'Content-Type: multipart/mixed; boundary="out"\n\n--out\nContent-Type: text/plain\n\nsee below\n'
      '--out\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename="fwd.eml"\n\n' + inner
      + '\n--out--\n')
write('forwarded_single_part', head + 'Content-Type: message/rfc822\n\nFrom: d@example.com\nSubject: only\n\nhello\n')
write('forwarded_twice',
      head + 'Content-Type: message/rfc822\n\nFrom: e@example.com\nMIME-Version: 1.0\n'
      'Content-Type: message/rfc822\n\n' + inner)

# Encoded words: in a file name, whole and glued inside a word.
write('encoded_word_file_name',
      head + 'Content-Type: application/octet-stream; name="=?utf-8?q?caf=C3=A9?=.bin"\n'
      'Content-Transfer-Encoding: base64\n\n' + b64(blob(10)))
write('encoded_word_glued_file_name',
      head + 'Content-Type: application/octet-stream; name="abc=?utf-8?q?x?=def.bin"\n'
      'Content-Transfer-Encoding: base64\n\n' + b64(blob(10)))

# Quoted-printable across every kind of line end, soft breaks included.
for eol, tag in (('\r\n', 'crlf'), ('\n', 'lf')):
    write('quoted_printable_' + tag,
          head + 'Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n'
          'caf=E9 soft=\nbreak =3D equals\ntrailing =\n\nlast line\n', eol)

# A multipart of many parts.
parts = ''.join('--b\nContent-Type: text/plain\n\npart %d\n' % i for i in range(300))
write('many_parts', head + 'Content-Type: multipart/mixed; boundary="b"\n\n' + parts + '--b--\n')

# A multipart whose closing line is missing, and one whose body runs out.
write('multipart_without_close',
      head + 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\nonly part\n')

# Large bodies (past the size where the library reads them from the source
# when they are used) of every encoding and line end, ending at a boundary
# line, at a missing closing line, and inside an attached message.
big_text = ''.join('line %d of a long text body, caf\xe9 and = signs\n' % i for i in range(12000))
big_qp = ''.join('line %d caf=E9 with a soft=\n break and =3D\n' % i for i in range(12000))
big_b64 = b64(blob(400000))
for eol, tag in (('\r\n', 'crlf'), ('\n', 'lf'), ('\r', 'cr')):
    write('large_bodies_' + tag,
          head + 'Content-Type: multipart/mixed; boundary="big"\n\n'
          '--big\nContent-Type: text/plain; charset=iso-8859-1\n\n' + big_text +
          '--big\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n'
          + big_qp + '\n--big\nContent-Type: application/octet-stream; name="big.bin"\n'
          'Content-Transfer-Encoding: base64\n\n' + big_b64 + '--big--\n', eol)
write('large_body_without_close',
      head + 'Content-Type: multipart/mixed; boundary="big"\n\n--big\nContent-Type: text/plain\n\n' + big_text)
write('large_body_last_line_open',
      head + 'Content-Type: multipart/mixed; boundary="big"\n\n--big\nContent-Type: text/plain\n\n' + big_text + 'end')
write('large_binary',
      head + 'Content-Type: multipart/mixed; boundary="big"\n\n--big\nContent-Type: application/octet-stream\n'
      'Content-Transfer-Encoding: binary\n\n' + ''.join('row %d\rcr\nlf\r\n' % i for i in range(30000)) + '\n--big--\n')
write('large_forwarded',
      head + 'Content-Type: multipart/mixed; boundary="out"\n\n--out\nContent-Type: text/plain\n\nsee below\n'
      '--out\nContent-Type: message/rfc822\n\nFrom: c@example.com\nMIME-Version: 1.0\n'
      'Content-Type: multipart/mixed; boundary="in"\n\n--in\nContent-Type: text/plain\n\n' + big_text +
      '--in\nContent-Type: image/png; name="p.png"\nContent-Transfer-Encoding: base64\n\n' + big_b64 +
      '--in--\n\n--out--\n')
