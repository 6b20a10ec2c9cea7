# Prints the part tree of each message as a second, independent parser sees
# it: "depth<TAB>content type" per part, depth first. An attached message
# (message/rfc822) shows its message below it, other message/ types are
# leaves, and parts without a Content-Type are text/plain, as in the MIME
# library; everything else is the standard library's reading.
import email
import email.policy
import sys


def walk(msg, depth, out):
    ctype = msg.get('Content-Type')
    ctype = msg.get_content_type() if ctype else 'text/plain'
    if ctype == 'message/rfc822' and msg.is_multipart():
        out.append('%d\t%s' % (depth, ctype))
        for part in msg.get_payload():
            walk(part, depth + 1, out)
        return
    if ctype.startswith('message/') or not msg.get('Content-Type'):
        out.append('%d\t%s' % (depth, ctype))
        return
    out.append('%d\t%s' % (depth, ctype))
    if msg.is_multipart():
        for part in msg.get_payload():
            walk(part, depth + 1, out)


for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.compat32)
    lines = []
    walk(msg, 0, lines)
    print('# ' + path)
    print('\n'.join(lines))
